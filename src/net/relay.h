// The relay's core: identities, the lobby and its room list, rooms with their players, master client,
// properties, buffered calls and instantiations, and the routing of calls, events and streams.
//
// Transport-agnostic: a transport tells the core about connections and received messages and gives
// it a sink to send through; the core never blocks and never reads a clock of its own (it is given
// one). Everything a client sends is checked here: a malformed or oversized message drops that client
// with a clear cause and touches no other client or room; an operation a client may not do (another
// player's properties, another client's object, a full or closed room) is refused with a reason.
//
// Self-contained (no engine, no transport) so that the fuzz target drives it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol.h"

namespace vekt::net {

using PeerId = uint32_t;
// Peer ids from here up are the core's own (clients whose connection was lost and whose place is
// held); a transport gives out ids below it.
inline constexpr PeerId kFirstHeldPeer = 0x80000000u;

struct RelaySettings {
  size_t maxMessageSize = 64 * 1024;    // bytes; a bigger message drops its sender
  uint32_t maxPropertiesPerTable = 64;  // room, player and payload tables
  size_t maxRooms = 1000;
  int32_t maxPlayersPerRoom = 64;  // also the size of a room created with 0
  size_t maxClients = 4096;
  size_t maxBufferedPerRoom = 20000;  // buffered calls and live objects kept for joiners, together
  size_t maxBufferedBytesPerRoom = 4 * 1024 * 1024;  // bytes of what one room keeps for joiners
  size_t maxBufferedBytes = 256 * 1024 * 1024;       // bytes of what all rooms keep, together
  size_t maxLobbyBytesPerRoom = 2048;                // bytes of a room's lobby-visible properties, encoded
  double helloTimeout = 10;                          // seconds a new connection has to greet
  double roomListInterval = 0.25;                    // seconds between room list updates to the lobby
  double roomListRequestInterval = 1;                // seconds between two full room lists to one client
  // Seconds a client in a room whose connection was lost (no goodbye) keeps its actor, objects and
  // place for coming back with its session token; 0: it leaves at once.
  double reconnectGrace = 0;
  // Bytes sent to one client and not yet acknowledged that the relay keeps for its return; a held
  // client that would need more leaves.
  size_t maxResumeBytes = 4 * 1024 * 1024;
  Limits limits() const;
};

enum class RelayLogLevel { Info, Warning, Error };
using RelayLogger = std::function<void(RelayLogLevel, const std::string&)>;

using SharedBytes = std::shared_ptr<const Bytes>;

class RelaySink {
 public:
  virtual ~RelaySink() = default;
  // Sends one message to each of `peers` (the same bytes to all).
  virtual void Send(const PeerId* peers, size_t count, Channel channel, const uint8_t* data, size_t size) = 0;
  // The same for bytes the core keeps (what a room keeps for joiners, the room list): a transport that
  // can hold a reference instead of a copy keeps `packet` until the message is delivered, so the core
  // sees from its use count whether the message is still on its way.
  virtual void SendShared(const PeerId* peers, size_t count, Channel channel, const SharedBytes& packet) {
    Send(peers, count, channel, packet->data(), packet->size());
  }
  // Closes a connection after what was sent to it (the core has forgotten the peer already).
  virtual void Close(PeerId peer) = 0;
};

// What a relay counts for its operators (metrics), told on the relay's own thread in the middle of
// its work: an implementation only counts (atomics) and never blocks.
class RelayObserver {
 public:
  virtual ~RelayObserver() = default;
  // One message from a client as received (its first byte is its kind), told by the transport.
  virtual void Received(const uint8_t* data, size_t size) = 0;
  // One message sent to `receivers` clients, the same bytes to each, told by the transport.
  virtual void Sent(const uint8_t* data, size_t size, size_t receivers) = 0;
  // An operation of `kind` refused with `code` (a Refused reply, or a failed create or join).
  virtual void Refused(MsgKind kind, NetError code) = 0;
  // A client dropped by the relay (also a connection refused because the relay is full).
  virtual void Dropped(DropReason reason) = 0;
  // A connection gone without the relay dropping it: closed by the client, or lost (timed out).
  virtual void Disconnected(bool lost) = 0;
  // A connection that never completed its handshake gave its slot back.
  virtual void HandshakeExpired() = 0;
};

struct RelayRoomStats {
  std::string name;
  int32_t players = 0;
  int32_t master = 0;
  size_t buffered = 0;
  size_t bufferedBytes = 0;
  bool open = true, visible = true;
};

// One lobby-visible room as the room directory shares it between relays (of one game version).
struct DirectoryRoom {
  std::string version;
  RoomListEntry entry;
  std::string address;  // HOST:PORT of the relay that holds it (empty for this relay's own rooms)
  friend bool operator==(const DirectoryRoom&, const DirectoryRoom&) = default;
};

// Another live relay as the room directory last read it: where clients reach it, and how full it is.
struct RelayLoad {
  std::string address;
  int64_t load = 0, capacity = 0;  // clients now, clients at most
  friend bool operator==(const RelayLoad&, const RelayLoad&) = default;
};

class RelayCore {
 public:
  RelayCore(RelaySettings settings, RelaySink& sink, std::function<double()> clock, RelayLogger log = {});
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  void OnConnect(PeerId peer, const std::string& address);
  void OnMessage(PeerId peer, Channel channel, const uint8_t* data, size_t size);
  // The connection is gone: closed by the client, or `lost` without a goodbye (timed out). A lost
  // client in a room keeps its place for the grace period when it has a session.
  void OnDisconnect(PeerId peer, const std::string& reason, bool lost = false);
  // Greeting timeouts and room list updates; call regularly.
  void Tick();
  // Drops a client: sends it the cause, forgets it (it leaves its room) and closes the connection.
  void Drop(PeerId peer, DropReason reason, const std::string& cause);
  // Drops every client with the Shutdown reason.
  void Shutdown();
  // Tells `observer` (nullptr: nobody) about refusals and drops from now on; it outlives the core.
  void SetObserver(RelayObserver* observer);

  double Now() const;
  const RelaySettings& settings() const;
  size_t clientCount() const;  // held ones included
  size_t heldCount() const;    // clients whose connection was lost and whose place waits for them
  size_t roomCount() const;
  // Bytes of what all rooms keep for joiners.
  size_t bufferedBytes() const;
  std::vector<RelayRoomStats> Rooms() const;

  // The rooms of this relay a lobby lists now (visible and open), for the room directory.
  std::vector<DirectoryRoom> ListedRooms() const;
  // The rooms other relays list, as the room directory last read them (the whole set each time):
  // every lobby of this relay lists them beside its own, and changes reach the lobbies as updates.
  // A room of this relay hides another relay's room of the same name.
  void SetRemoteRooms(std::vector<DirectoryRoom> rooms);
  size_t remoteRoomCount() const;
  // The other live relays. A client that follows redirects is sent to another relay's room it joins
  // by name, to one a random join picks when no room here matches, and to the least-loaded relay
  // (clients / capacity, this one counted with its clients now) to create a room. Clients that do not
  // follow redirects are served as by a relay alone.
  void SetOtherRelays(std::vector<RelayLoad> relays);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::net
