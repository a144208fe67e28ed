// The consistency checker (see checker.h).
#include "consistency/checker.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "game/bots/autopilot.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/loot/gun_pickup.h"
#include "game/loot/inventory.h"
#include "game/match/airplane.h"
#include "game/match/game_finish.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/match_setup.h"
#include "game/match/match_time_manager.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/safe_distance_mapper.h"
#include "game/match/zone_status.h"
#include "match/match_fixture.h"
#include "platform/ui.h"
#include "support/net/harness.h"

namespace vekt::test {

namespace {

using Fields = std::map<std::string, std::string>;

std::string Num(float v) {
  return fmt::format("{:.2f}", v);
}
// Height is left out; only x and z take part in the comparison.
std::string Point(const Vector3& v) {
  return "(" + Num(v.x) + ", " + Num(v.z) + ")";
}
// Agrees cuts late joiners' records at these same separators, so a separator changed at a caller
// must be changed there too.
std::string Joined(const std::vector<std::string>& parts, const char* sep = ", ") {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}
// The number between "<b>" and "</b>" of a summary line; -1 without one.
int32_t BoldNumber(const Ref<Text>& t) {
  if (!t) return -1;
  const std::string& s = t->text();
  size_t open = s.find("<b>"), close = s.find("</b>");
  // The closing tag must not begin before the opening one ends. In "<b>12</b>" open is 0 and close
  // is 5, so two characters from index 3 are read.
  if (open == std::string::npos || close == std::string::npos || close < open + 3) return -1;
  // std::stoi throws on text without a number, such as the empty middle of "<b></b>", and on one
  // too large for an int; both give -1.
  try {
    return std::stoi(s.substr(open + 3, close - open - 3));
  } catch (...) {
    return -1;
  }
}

// What one client has seen so far that a single look cannot tell: the whole kill feed and each
// participant's health at every death.
struct Track {
  std::vector<std::string> feed;
  // How many of the feed's received lines are already in `feed`.
  size_t feedSeen = 0;
  std::map<std::string, std::vector<std::string>> healthAtDeath;
  // The pointers serve as identities only and are not dereferenced, so a component may be
  // destroyed while its key is still here.
  std::set<const void*> deadSeen;  // health components already counted as dead
  // A late joiner notes only the deaths it sees happen: a copy that comes dead (or dies while the
  // room's buffer still arrives) shows no health of that death.
  double noteFrom = 0;
  double now = 0;
};

void FollowFeed(World& w, Track& t) {
  kz_KillFeed* feed = w.FindObjectOfType<kz_KillFeed>();
  if (!feed) return;
  const size_t received = feed->received();
  // A total below what was already seen means the feed began anew, so counting restarts at zero.
  if (received < t.feedSeen) t.feedSeen = 0;
  const auto& entries = feed->entries();
  // New lines are taken from the end of the list. With 4 seen, 7 received and 5 entries held, the
  // last 3 are copied; with 12 received it would be 8, but only the 5 still held can be.
  const size_t fresh = std::min(received - t.feedSeen, entries.size());
  for (size_t i = entries.size() - fresh; i < entries.size(); ++i) t.feed.push_back(feed->Line(entries[i]));
  t.feedSeen = received;
}

void FollowDeaths(World& w, Track& t) {
  std::set<const void*> present;
  auto note = [&](const void* key, bool dead, const std::string& name, const std::string& health) {
    present.insert(key);
    // The insert comes before the time test on purpose: a death seen before noteFrom is marked as
    // counted without a note, and so is not noted at a later look either. The insert succeeds once
    // per component, which keeps one death from being recorded at every look.
    if (dead && t.deadSeen.insert(key).second && t.now >= t.noteFrom) t.healthAtDeath[name].push_back(health);
  };
  for (kz_PlayerHealthManager* h : w.FindObjectsOfType<kz_PlayerHealthManager>(true))
    note(h, h->dead, h->gameObject().name(), Num(h->health));
  for (kz_AIShooterHealth* h : w.FindObjectsOfType<kz_AIShooterHealth>(true)) {
    // Bots are recorded under their AIName, with the object's name as the fallback when there is
    // no agent.
    kz_AIShooterAgent* agent = h->GetComponent<kz_AIShooterAgent>();
    note(h, h->dead(), agent ? agent->AIName : h->gameObject().name(), std::to_string(h->Health));
  }
  // Components that no longer exist are dropped, since a new one could be created at the same
  // address and its death would then pass for one already counted.
  for (auto it = t.deadSeen.begin(); it != t.deadSeen.end();)
    it = present.count(*it) ? std::next(it) : t.deadSeen.erase(it);
}

std::string CrateText(const PlayerInventory* crate) {
  if (!crate) return "(gone)";
  std::vector<std::string> slots;
  // An empty or taken slot keeps its place as "-", so the same guns in different slots still read
  // as different.
  for (const Ref<kz_GunPickUp>& p : crate->InventoryWeapons)
    slots.push_back(IsGone(p) ? "-" : std::to_string(p->GunID));
  return std::string(EnumName(crate->m_InventoryType)) + " [" + Joined(slots) + "]";
}

// One look at everything that must be the same on every client.
Fields Look(World& w, Track& t) {
  World::Scope scope(w);
  // The feed and the deaths are followed first, because the fields built below read what they
  // gather in the track.
  FollowFeed(w, t);
  FollowDeaths(w, t);
  Fields f;
  kz_GameManager* manager = w.FindObjectOfType<kz_GameManager>();
  if (!manager) return f;
  f["match state"] = EnumName(manager->GameMatchState);
  // The target of the zone is compared, with the number of stages received, and no momentary size
  // of a zone on the move.
  if (auto zone = ReadZoneStatus(w))
    f["zone"] = fmt::format("stage {} target {} diameter {}", zone->stagesReceived, Point(zone->targetCentre),
                            Num(zone->targetDiameter));
  if (AirplaneFunction* plane = w.FindObjectOfType<AirplaneFunction>(true); plane && plane->Iinitialized)
    f["airplane"] = fmt::format("{} to {}, crate drop at {}", Point(plane->initialPoint),
                                Point(plane->FinalPoint), Num(plane->RandomTime));
  if (InventoryManager* loot = w.FindObjectOfType<InventoryManager>()) {
    // The list index becomes part of the field name, so the clients must hold the crates in the
    // same order, not merely the same crates.
    for (size_t i = 0; i < loot->Crates.size(); ++i)
      f[fmt::format("crate {}", i)] = CrateText(loot->Crates[i].get());
    for (size_t i = 0; i < loot->PlayerInventories.size(); ++i)
      f[fmt::format("death drop {}", i)] = CrateText(loot->PlayerInventories[i].get());
  }
  std::vector<std::string> loose;
  for (kz_GunPickUp* p : w.FindObjectsOfType<kz_GunPickUp>())
    if (!p->isCrateItem() && !p->gameObject().destroyPending()) loose.push_back(p->UniqueName());
  // Sorted because the order in which a world finds its objects may differ between clients; only
  // the set of names matters.
  std::sort(loose.begin(), loose.end());
  f["pick-ups"] = Joined(loose);

  if (SafeDistanceMapper* registry = w.FindObjectOfType<SafeDistanceMapper>()) {
    int standing = 0;
    for (const VektPlayerPtr& p : registry->OthersActorsInScene)
      if (p) {
        // RunConsistencyMatch counts participants and deaths by this " alive" ending and the value
        // "no", so the wording must stay the same in both places.
        f[p->Name + " alive"] = p->isAlive ? "yes" : "no";
        standing += p->isAlive ? 1 : 0;
      }
    f["survivors"] = fmt::format("{} of {}", standing, registry->OthersActorsInScene.size());
  }
  for (const auto& [name, values] : t.healthAtDeath) f[name + " health at death"] = Joined(values);
  if (NetworkService* net = NetworkService::Of(w))
    for (const NetPlayer& p : net->PlayerList())
      f[p.NickName() + " kills deaths score"] =
          fmt::format("{} {} {}", PlayerInt(p, PropertiesKeys::KillsKey),
                      PlayerInt(p, PropertiesKeys::DeathsKey), PlayerInt(p, PropertiesKeys::ScoreKey));
  if (kz_AIMananger* bots = w.FindObjectOfType<kz_AIMananger>())
    for (const BotsStats& s : bots->BotsStatistics)
      f[s.Name + " kills deaths score"] = fmt::format("{} {} {}", s.Kills, s.Deaths, s.Score);
  f["kill feed"] = Joined(t.feed, " | ");
  if (PlayerRank* rank = PlayerRank::instance(w)) {
    std::vector<std::string> names;
    for (const VektPlayerPtr& p : rank->Rank) names.push_back(p ? p->Name : "?");
    f["placement"] = Joined(names);
  }
  return f;
}

// The end: the banner, and each player's own summary as it was shown.
void LookAtTheEnd(World& w, Fields& f, const std::string& nick) {
  World::Scope scope(w);
  if (kz_UIReferences* hud = w.Instance<kz_UIReferences>(); hud && hud->FinalWinnerText)
    f["winner"] = hud->FinalWinnerText->text();
  // Read from the labels on screen, so this is the summary the player was shown and not the stored
  // counters.
  if (kz_GameFinish* s = w.FindObjectOfType<kz_GameFinish>(true); s && s->shown())
    f["summary " + nick] = fmt::format("{} {}", BoldNumber(s->KillsText), BoldNumber(s->DeathsText));
}

// A field's values on one client over time: each change with its time.
using History = std::vector<std::pair<double, std::string>>;
// Stands for a field a client does not have. Being a named object, it lets ValueAt return a
// reference even when there is no entry.
const std::string kNone = "(none)";

const std::string& ValueAt(const History& h, double t) {
  // Finds the last change at or before `t`. With changes at 1.0 and 4.0, time 3.0 gives the first
  // value, 4.0 the second and 0.5 gives kNone. Entries must therefore be in order of time.
  auto it = std::upper_bound(h.begin(), h.end(), t, [](double x, const auto& e) { return x < e.first; });
  return it == h.begin() ? kNone : std::prev(it)->second;
}
// Whether `v` agrees with `whole`: equal, or for a late joiner's record of what happened before it
// came, the latest part of it (the kill feed, each participant's health at its deaths).
bool Agrees(const std::string& field, const std::string& whole, const std::string& v, bool late) {
  if (v == whole) return true;
  // Clients present from the start get no allowance; only an equal value agrees.
  if (!late) return false;
  // A summary shown before the late joiner came holds no record of it, nor it of that one.
  if (field.starts_with("summary ") && (v == kNone || whole == kNone)) return true;
  const char* sep = field == "kill feed" ? " | " : field.ends_with(" health at death") ? ", " : nullptr;
  if (!sep) return false;
  if (v == kNone || v.empty()) return true;
  // The separator is part of the match, so `v` must begin at a whole entry: "b | c" agrees with "a
  // | b | c", but not with "ab | c".
  return whole.size() > v.size() && whole.ends_with(sep + v);
}

// Some value `h` held from `from` to `to` that `agrees`.
template <class Pred>
bool HeldWithin(const History& h, double from, double to, Pred agrees) {
  // The value already in force at `from` counts as held, even if it was set long before; after
  // that only changes up to `to` are looked at.
  if (agrees(ValueAt(h, from))) return true;
  for (const auto& [at, value] : h)
    if (at > from && at <= to && agrees(value)) return true;
  return false;
}

// Keeps, for each client and field, a history of changes, and compares client 0's with every other
// client's. Note must be called with rising times, because the lookups search by time. Comparison
// comes after recording, when values from both sides of a moment are known.
class Recorder {
 public:
  explicit Recorder(int clients) : histories_(static_cast<size_t>(clients)) {}

  // Client `client` joined the match under way: compared from `from` on, its history told apart.
  void Late(int client, double from) { late_[static_cast<size_t>(client)] = from; }

  void Note(int client, double t, const Fields& f) {
    auto& mine = histories_[static_cast<size_t>(client)];
    // A field missing from this look is closed with kNone, once, so a value that vanished does not
    // seem to last. back() has an entry to read because the loop below fills each history as soon
    // as it creates it.
    for (auto& [name, h] : mine)
      if (!f.count(name) && h.back().second != kNone) h.emplace_back(t, kNone);
    for (const auto& [name, value] : f) {
      History& h = mine[name];
      if (h.empty() || h.back().second != value) h.emplace_back(t, value);
    }
  }

  // Every field against client 0's, at `t`, allowing `window` of lag either way.
  void CompareAt(double t, double window) {
    // Names come from all clients, so a field that client 0 lacks is compared too, as kNone on its
    // side.
    for (const std::string& name : Names())
      for (size_t j = 1; j < histories_.size(); ++j) {
        if (!Compared(j, t)) continue;
        const bool late = late_.count(j) > 0;
        const History& a = Of(0, name);
        const History& b = Of(j, name);
        const std::string& va = ValueAt(a, t);
        const std::string& vb = ValueAt(b, t);
        // Neither value explained by the other's within the lag: a client may pass through a state
        // the other never shows (two property changes arriving a frame apart), not hold one.
        auto explainsA = [&](const std::string& v) { return Agrees(name, va, v, late); };
        auto explainedByB = [&](const std::string& u) { return Agrees(name, u, vb, late); };
        // Say client 0 changes from A to B at 10.0 and client 1 at 10.4. At 10.2 with a window of
        // 0.5, client 1 shows B before 10.7, so nothing is reported. Were client 1 to stay at A,
        // client 0's own A from 9.7 would still explain it, but no longer at a check at 10.6.
        if (!HeldWithin(b, t - window, t + window, explainsA) &&
            !HeldWithin(a, t - window, t + window, explainedByB))
          Report(t, name, static_cast<int>(j), va, vb);
      }
  }

  // Every field exactly, as last seen.
  void CompareLast(double t) {
    // There is no window here, so the caller must first let messages still on their way arrive.
    for (const std::string& name : Names())
      for (size_t j = 1; j < histories_.size(); ++j) {
        if (!Compared(j, t)) continue;
        const std::string& va = ValueAt(Of(0, name), t);
        const std::string& vb = ValueAt(Of(j, name), t);
        if (!Agrees(name, va, vb, late_.count(j) > 0)) Report(t, name, static_cast<int>(j), va, vb);
      }
  }

  std::vector<Divergence> Divergences() const {
    std::vector<Divergence> out;
    for (const auto& [name, d] : first_) out.push_back(d);
    // The map is ordered by field name; sorting by time puts the earliest trouble first, which is
    // usually the place to start looking.
    std::sort(out.begin(), out.end(),
              [](const Divergence& x, const Divergence& y) { return x.time < y.time; });
    return out;
  }

 private:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& client : histories_)
      for (const auto& [name, h] : client) names.insert(name);
    return names;
  }
  const History& Of(size_t client, const std::string& name) const {
    // Static because a reference to it is returned and has to outlive the call.
    static const History empty;
    auto it = histories_[client].find(name);
    return it == histories_[client].end() ? empty : it->second;
  }
  void Report(double t, const std::string& field, int b, const std::string& va, const std::string& vb) {
    // Only the first report of a field is kept. As the checks run forward in time, that is its
    // earliest divergence, and one lasting fault does not fill the list.
    if (first_.count(field)) return;
    first_[field] = Divergence{t, field, 0, b, va, vb};
  }

  bool Compared(size_t client, double t) const {
    auto it = late_.find(client);
    // An infinite start time is never reached, which is how a refused late joiner stays out of
    // every comparison.
    return it == late_.end() || t >= it->second;
  }

  std::vector<std::map<std::string, History>> histories_;
  std::map<size_t, double> late_;  // late joiners: compared from then on
  std::map<std::string, Divergence> first_;
};

}  // namespace

std::string Divergence::ToString() const {
  return fmt::format("t {:.1f} s: {}: client {} has \"{}\", client {} has \"{}\"", time, field, a, valueA, b,
                     valueB);
}

// Sets up a room of clients played by autopilots, records each client's view while the match runs,
// and compares the views afterwards. A setup that fails returns at once with `failure` set. A
// match ended by the time limit or stopAfter is still compared and reported, with `finished`
// telling whether every client reached its end.
MatchReport RunConsistencyMatch(const ConsistencyOptions& o) {
  MatchReport report;
  NetHarness::Options ho;
  ho.relay.roomListInterval = 0;
  ho.link = net::LinkConditions::Both(o.link, o.seed * 1000);
  ho.relay.reconnectGrace = o.reconnectGrace;
  NetHarness net(0, ho);
  for (int i = 0; i < o.clients; ++i) {
    net::LinkConditions link = ho.link;
    // Each client gets its own link seed, so their delays and losses differ yet repeat from run to
    // run: with seed 2, clients 0 and 1 use 2000 and 2001.
    link.seed += static_cast<uint64_t>(i);
    link.peerTimeout = o.peerTimeout;
    // The cut is timed from the moment this client is added, before it connects, and not from the
    // start of the match.
    if (i == o.cutClient) link.outages = {{net.now() + o.cut.at, o.cut.duration}};
    int index = net.AddClient("Pilot" + std::to_string(i), link);
    if (!SetUpGameClient(net.world(index))) {
      report.failure = "client " + std::to_string(i) + " could not be set up";
      return report;
    }
    // The worlds get different random seeds, so a random choice that matches on all clients has to
    // have been shared over the network and cannot come from equal generators.
    net.world(index).random().Seed(o.seed * 7919 + static_cast<uint64_t>(i));
  }
  if (!net.ConnectAll()) {
    report.failure = "the clients did not connect";
    return report;
  }
  RoomOptions room;
  room.customRoomProperties = RoomFor("Island", GameMode::FFA, true);
  room.customRoomProperties.Set(PropertiesKeys::WithBotsKey, true);
  room.customRoomProperties.Set(PropertiesKeys::TimeRoomKey, o.roundSeconds);
  room.maxPlayers = o.roomSize;
  if (!net.client(0).CreateRoom("match", room) || !net.StepUntil([&] { return net.client(0).InRoom(); })) {
    report.failure = "the room was not made";
    return report;
  }
  for (int i = 1; i < o.clients; ++i)
    if (!net.Join(i, "match")) {
      report.failure = "client " + std::to_string(i) + " did not join";
      return report;
    }
  // Client 0 must see everybody before any map loads, so the match starts with the full number of
  // players.
  if (!net.StepUntil([&] { return static_cast<int>(net.client(0).PlayerList().size()) == o.clients; })) {
    report.failure = "the room did not fill";
    return report;
  }
  // Declared after `net`, so the pilots are destroyed before the worlds they were made for.
  std::vector<std::unique_ptr<Autopilot>> pilots;
  auto loadMap = [&](int i) {
    World& w = net.world(i);
    World::Scope scope(w);
    if (!w.LoadSceneNow("Island")) return false;
    pilots.push_back(std::make_unique<Autopilot>(w));
    return true;
  };
  for (int i = 0; i < o.clients; ++i)
    if (!loadMap(i)) {
      report.failure = "client " + std::to_string(i) + " could not load the map";
      return report;
    }

  // Everything per client is sized for the late joiners from the start; late joiner k has index
  // o.clients + k throughout.
  const int total = o.clients + static_cast<int>(o.lateJoins.size());
  std::vector<Track> tracks(static_cast<size_t>(total));
  std::vector<Fields> lastSeen(static_cast<size_t>(total));
  std::vector<bool> done(static_cast<size_t>(total), false);
  std::vector<Fields> ends(static_cast<size_t>(total));
  Recorder recorder(total);
  const double start = net.now();
  auto now = [&] { return net.now() - start; };
  // The late joiners, each through its steps: made and connecting, joining with its messages held
  // (the lobby's hold while the map loads), in with its map loaded.
  struct Hold : NetCallbacks {
    NetworkService* n = nullptr;
    // Stopping the queue on joining keeps the room's messages from being handled in a world whose
    // map is not there yet.
    void OnJoinedRoom() override { n->SetMessageQueueRunning(false); }
  };
  enum class Late { Waiting, Connecting, Joining, In, Refused };
  std::vector<Late> late(o.lateJoins.size(), Late::Waiting);
  // The network keeps pointers to these elements while they are registered, so the vector must not
  // be resized.
  std::vector<Hold> holds(o.lateJoins.size());
  report.lateLoaded.assign(o.lateJoins.size(), -1);
  // Marked as done, so the match does not wait for a client that never got in, and given an
  // infinite start time, so it is not compared.
  auto refuse = [&](size_t k) {
    late[k] = Late::Refused;
    done[static_cast<size_t>(o.clients) + k] = true;
    recorder.Late(o.clients + static_cast<int>(k), std::numeric_limits<double>::infinity());
  };
  auto joinLate = [&] {
    for (size_t k = 0; k < late.size(); ++k) {
      const int i = o.clients + static_cast<int>(k);
      switch (late[k]) {
        case Late::Waiting: {
          if (now() < o.lateJoins[k]) break;
          net::LinkConditions link = ho.link;
          link.seed += static_cast<uint64_t>(i);
          link.peerTimeout = o.peerTimeout;
          // The new client must receive exactly index i, so lateJoins has to be in rising order.
          // With three clients and joins at 50 and 20, the second would be due first, expect index
          // 4 and be given 3.
          if (net.AddClient("Pilot" + std::to_string(i), link) != i || !SetUpGameClient(net.world(i))) {
            report.failure = "late client " + std::to_string(i) + " could not be set up";
            refuse(k);
            break;
          }
          net.world(i).random().Seed(o.seed * 7919 + static_cast<uint64_t>(i));
          net.client(i).Connect();
          late[k] = Late::Connecting;
          break;
        }
        case Late::Connecting:
          if (net.client(i).State() != ClientState::Connected) break;
          holds[k].n = &net.client(i);
          // Registered before JoinRoom, so the hold is in place when the join completes.
          net.client(i).AddCallbackTarget(&holds[k]);
          if (!net.client(i).JoinRoom("match")) {
            net.client(i).RemoveCallbackTarget(&holds[k]);
            refuse(k);
            break;
          }
          late[k] = Late::Joining;
          break;
        case Late::Joining:
          // Any state other than Joining ends the wait, failures included; whether it worked is
          // decided by InRoom below.
          if (net.client(i).State() == ClientState::Joining) break;
          net.client(i).RemoveCallbackTarget(&holds[k]);
          if (!net.client(i).InRoom() || !loadMap(i)) {
            refuse(k);  // the room closed to newcomers
            break;
          }
          // The main loop sets the airplane's speed only for the first clients, so a late joiner's
          // is set here.
          if (o.airplaneSpeed > 0)
            if (AirplaneFunction* plane = net.world(i).FindObjectOfType<AirplaneFunction>(true))
              plane->Speed = o.airplaneSpeed;
          report.lateLoaded[k] = now();
          // Comparison and death notes both start after the same settling time, which lets the
          // room's stored state reach the newcomer.
          recorder.Late(i, now() + o.settle);
          tracks[static_cast<size_t>(i)].noteFrom = now() + o.settle;
          late[k] = Late::In;
          break;
        case Late::In:
        case Late::Refused:
          break;
      }
    }
  };
  // Each client while its map is loaded; at its end also the banner and the summaries.
  auto look = [&] {
    for (int i = 0; i < total; ++i) {
      if (!net.has(i)) continue;
      World& w = net.world(i);
      const size_t k = static_cast<size_t>(i);
      // A client without a loaded match is skipped, so its last recorded values stay as they were.
      if (!w.FindObjectOfType<kz_GameManager>()) continue;
      tracks[k].now = now();
      Fields f = Look(w, tracks[k]);
      kz_GameFinish* summary = w.FindObjectOfType<kz_GameFinish>(true);
      auto* clock = w.FindObjectOfType<kz_MatchTimeManager>();
      // With summaries on, a client is at its end when its summary shows; otherwise when its match
      // clock has finished.
      const bool over = o.summaries ? summary && summary->shown() : clock && clock->isFinish;
      if (over && !done[k]) {
        // The end as this client saw it when its summary came: the banner, its own summary, and every
        // other player's as this client's record of that player told it then.
        done[k] = true;
        LookAtTheEnd(w, ends[k], net.client(i).NickName());
        for (const NetPlayer& p : net.client(i).PlayerList())
          if (o.summaries && !p.IsLocal())
            ends[k]["summary " + p.NickName()] = fmt::format("{} {}", PlayerInt(p, PropertiesKeys::KillsKey),
                                                             PlayerInt(p, PropertiesKeys::DeathsKey));
      }
      // The end's fields are merged in at each later look too. Left out once, they would be
      // recorded as vanished.
      f.insert(ends[k].begin(), ends[k].end());
      recorder.Note(i, now(), f);
      lastSeen[k] = std::move(f);
    }
  };
  auto finished = [&] { return std::all_of(done.begin(), done.end(), [](bool d) { return d; }); };
  bool speedSet = o.airplaneSpeed <= 0;
  int frame = 0;
  std::vector<World*> worlds = net.worlds();
  auto stopped = [&] { return o.stopAfter > 0 && now() >= o.stopAfter; };
  while (!finished() && now() < o.timeLimit && !stopped()) {
    joinLate();
    if (worlds.size() != net.worlds().size()) worlds = net.worlds();
    if (!speedSet)
      for (int i = 0; i < o.clients; ++i)
        if (AirplaneFunction* plane = net.world(i).FindObjectOfType<AirplaneFunction>(true)) {
          plane->Speed = o.airplaneSpeed;
          // Set once the last client has its airplane; until then each frame tries again, as the
          // plane may appear at different times on different clients.
          speedSet = i == o.clients - 1;
        }
    net.Step();
    if (o.onFrame) o.onFrame(now(), worlds);
    // Looking at every third frame saves work, and limits the recorded times to that step.
    if (++frame % 3 == 0) look();
  }
  // Late joiners still on their way are given up before `finished` is read, so they do not hold it
  // back. Their callbacks are removed because `holds` is destroyed before `net`.
  for (size_t k = 0; k < late.size(); ++k)
    if (late[k] != Late::In && late[k] != Late::Refused) {
      if (net.has(o.clients + static_cast<int>(k)))
        net.client(o.clients + static_cast<int>(k)).RemoveCallbackTarget(&holds[k]);
      refuse(k);
    }
  report.finished = finished();
  const double end = now();
  // The network runs on after the end so that messages under way can arrive: a drain of 2 s at
  // 0.02 s a step is 100 steps.
  for (int f = 0; f < static_cast<int>(o.drain / net.dt()); ++f) {
    net.Step();
    if (f % 3 == 0) look();
  }
  look();

  // The checks cover the match up to its end and leave out the drain. checkEvery must be above
  // zero, or t would not advance.
  for (double t = o.checkEvery; t < end; t += o.checkEvery) recorder.CompareAt(t, o.window);
  recorder.CompareLast(now());
  report.divergences = recorder.Divergences();
  report.simulated = end;
  // Winner, participants, deaths and feed are told as client 0 last saw them; where clients
  // disagree, the divergences say so.
  const Fields& first = lastSeen.front();
  if (auto it = first.find("winner"); it != first.end()) report.winner = it->second;
  for (const auto& [name, value] : first) {
    // " alive" has 6 characters, so a longer name is one with a participant in front of it.
    if (name.size() > 6 && name.ends_with(" alive")) ++report.participants;
    if (name.size() > 6 && name.ends_with(" alive") && value == "no") ++report.deaths;
  }
  report.feed = tracks.front().feed;
  report.feedLines = static_cast<int>(report.feed.size());
  for (int i = 0; i < total; ++i)
    if (net.has(i)) report.reconnection.emplace_back(ReconnectStatusText(net.client(i).Reconnection()));
  return report;
}

}  // namespace vekt::test
