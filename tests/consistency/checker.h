// The consistency checker: N game clients of one battle royale in one process, on an in-process relay
// whose links are laggy and lossy, each local player flown by the autopilot and bots filling the room.
// Every client's view of the match is sampled as it runs, field by field, and compared across clients
// at fixed points (allowing for the lag a change takes to reach everyone) and, once every client has
// seen the end and the network has drained, exactly.
//
//   ConsistencyOptions o;  o.seed = 7;            // 4 clients, 100 ± 30 ms one way, 5 % loss
//   MatchReport r = RunConsistencyMatch(o);
//   for (const Divergence& d : r.divergences) std::puts(d.ToString().c_str());
//
// Fields: "match state"; "zone" (stage, target centre and diameter); "airplane" (line and throw);
// "crate <i>" and "death drop <i>" (the position in their list, kind and each slot's gun); "pick-ups"
// (the loose ones' names); per participant "<name>": alive, health at death, kills, deaths, score;
// "kill feed" (every line received, in order); "placement" (the dead, latest first); "survivors" (the
// registry's participants and how many of them stand); at the end
// "winner" (the final banner) and "summary <nick>" (a player's own summary against everyone's record
// of it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/link_conditions.h"

namespace vekt {
class World;
}

namespace vekt::test {

struct ConsistencyOptions {
  int clients = 4;
  int roomSize = 8;  // players and bots
  uint64_t seed = 1;
  net::LinkDirection link{0.1, 0.03, 0.05, 0, 0};  // both ways
  int32_t roundSeconds = 600;                      // the room's match time
  double timeLimit = 900;                          // simulated seconds before giving up
  double checkEvery = 5;                           // seconds between fixed points
  double window = 1.5;                             // seconds a change may take to reach every client
  double drain = 3;                                // seconds stepped after the end before the last look
  float airplaneSpeed = 0;                         // fraction of the flight per second; 0: the map's
  double stopAfter = 0;                            // simulated seconds to run at most; 0: to the end
  bool summaries = true;  // the end is each client's summary (10 s after the round's); else the round's end
  // A link that dies for a while: client `cutClient`'s traffic stops both ways for `cut.duration` s
  // from `cut.at` s after the clients were made (the maps load a moment later); a relay keeping
  // places for `reconnectGrace` s, and `peerTimeout` s of silence count as a lost connection.
  int cutClient = -1;
  net::LinkOutage cut;
  double peerTimeout = 10;
  double reconnectGrace = 0;
  // Clients that join the match under way, one at each of these times (seconds since the first maps
  // loaded): each connects, joins the room with its messages held until its map is loaded (as the
  // lobby does), then plays with the autopilot. They are clients `clients`, `clients + 1`, ... in the
  // report. A late joiner is compared from `settle` seconds after its map loaded; the kill feed and
  // the health at each death, which it cannot have seen before it came, must be the latest part of
  // the others' (the whole of what it saw; it notes health at the deaths it sees from then on).
  std::vector<double> lateJoins;
  double settle = 3;
  // Called after every frame with the seconds since the maps loaded (a test's fault on purpose).
  std::function<void(double t, std::vector<World*>& clients)> onFrame;
};

struct Divergence {
  double time = 0;  // simulated seconds since the map loaded
  std::string field;
  int a = 0, b = 0;  // the two clients
  std::string valueA, valueB;
  std::string ToString() const;
};

struct MatchReport {
  bool finished = false;  // every client saw the end within the time limit
  double simulated = 0;
  // The first divergence of each field, earliest first.
  std::vector<Divergence> divergences;
  std::string winner;  // client 0's banner
  int participants = 0, deaths = 0, feedLines = 0;
  std::vector<std::string> feed;          // client 0's kill feed, every line received
  std::string failure;                    // set when the match could not be set up
  std::vector<std::string> reconnection;  // each client's coming back at the end ("" if never lost)
  std::vector<double> lateLoaded;         // when each late joiner's map loaded (-1: it never got in)
};

MatchReport RunConsistencyMatch(const ConsistencyOptions& options);

}  // namespace vekt::test
