// The room directory: several relays behind one lobby, through a PostgreSQL database.
//
// Each relay registers itself (address, capacity, load) with an expiry stamp that its heartbeat moves
// on, and publishes the rooms its lobby lists. A relay reads the other live relays' rooms and lists
// them beside its own; a relay that stops heart-beating drops out of every list once its stamp passes,
// and the next relay to look deletes its rows. Changes are announced with NOTIFY, so the others read
// them at once instead of at their next heartbeat. There is no protocol between relays: only the
// database.
//
// Everything touching the database runs on one worker thread; the relay's loop only hands over its
// rooms and picks up the others' (a short lock, never a query). When the database cannot be reached
// the outage is logged once, the relay lists only its own rooms and the worker tries again every
// second; its next heartbeat after that publishes the rooms as they are then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/relay.h"

namespace vekt::net {

struct DirectorySettings {
  std::string url;      // postgresql://...
  std::string relayId;  // unique per relay process
  std::string address;  // where clients reach this relay, HOST:PORT
  int64_t capacity = 0;
  double heartbeat = 1;  // seconds between two heartbeats
  double expiry = 4;     // seconds a relay's entries outlive its last heartbeat
  Limits limits;         // what another relay's entries may hold
  size_t maxRemoteRooms = 100000;
};

// One live relay as the directory lists it.
struct DirectoryRelayInfo {
  std::string relayId, address;
  int64_t capacity = 0, load = 0;
  friend bool operator==(const DirectoryRelayInfo&, const DirectoryRelayInfo&) = default;
};

class RoomDirectory {
 public:
  RoomDirectory(DirectorySettings settings, RelayLogger log);
  // Stops the worker and, when the database is reachable, removes this relay's entries at once.
  ~RoomDirectory();
  RoomDirectory(const RoomDirectory&) = delete;
  RoomDirectory& operator=(const RoomDirectory&) = delete;

  // From the relay's loop: this relay's load and listed rooms now. Never waits on the database; the
  // worker writes the latest of them (unchanged rooms are not written again).
  void Publish(int64_t load, std::vector<DirectoryRoom> rooms);
  // The other relays' rooms when they changed since the last call.
  std::optional<std::vector<DirectoryRoom>> TakeRemote();
  // What the reads since the last call changed, taken at once: the other relays' rooms and the other
  // live relays (this one left out). Both come from one read, so a relay never lists another relay's
  // room while it still lacks that relay's load.
  struct News {
    std::optional<std::vector<DirectoryRoom>> rooms;
    std::optional<std::vector<RelayLoad>> others;
  };
  News TakeNews();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::net
