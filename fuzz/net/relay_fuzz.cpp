// Fuzzes the relay with client messages: three greeted clients (two of them in a room) receive
// arbitrary messages. The relay must neither crash nor send anything its clients cannot read.
//
// Input: frames of [peer in the low 2 bits, unreliable channel in the top bit][size, 2 bytes little-endian]
// [message], until the input ends. Peer 4 is connected but has not greeted. The relay keeps lost
// clients' places: with bit 6 set the peer's connection is lost first (it connects and greets again),
// with bit 5 it then asks for the last lost actor back with that actor's true session token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "net/relay.h"

namespace {

using namespace vekt::net;

struct CheckingSink : RelaySink {
  Limits limits;
  std::map<PeerId, std::string> tokens;
  std::map<PeerId, int32_t> counted;  // messages carrying the session each peer got
  void Send(const PeerId* peers, size_t count, Channel ch, const uint8_t* data, size_t size) override {
    ServerMessage m;
    std::string error;
    if (!DecodeServerMessage(data, size, limits, m, error))
      std::abort();  // the relay wrote something unreadable
    for (size_t i = 0; i < count; ++i) {
      if (peers[i] >= kFirstHeldPeer) std::abort();  // a held client has no connection
      if (m.kind == MsgKind::Session) tokens[peers[i]] = m.text;
      if (ch == kReliable && CarriesSession(m.kind)) counted[peers[i]]++;
    }
  }
  void Close(PeerId) override {}
};

void Say(RelayCore& core, PeerId peer, const Bytes& b) {
  core.OnMessage(peer, kReliable, b.data(), b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingSink sink;
  double now = 0;
  RelaySettings settings;
  settings.roomListInterval = 0;
  settings.maxMessageSize = 4096;
  settings.reconnectGrace = 5;
  RelayCore core(settings, sink, [&now] { return now; });
  for (PeerId p = 1; p <= 3; ++p) {
    core.OnConnect(p, "fuzz");
    Bytes hello;
    EncodeHello(hello, "p" + std::to_string(p), "1");
    Say(core, p, hello);
  }
  Bytes b;
  EncodeCreateRoom(b, "r", RoomOptionsMsg{}, {});
  Say(core, 1, b);
  b.clear();
  EncodeJoinRoom(b, "r", "", {});
  Say(core, 2, b);
  b.clear();
  EncodeSimple(b, MsgKind::JoinLobby);
  Say(core, 3, b);
  core.OnConnect(4, "fuzz");  // connected, never greeted
  for (PeerId p = 1; p <= 3; ++p) {
    b.clear();
    EncodeAck(b, MsgKind::Ack, 0);
    Say(core, p, b);
  }
  // The last lost client: its actor, token and what it got.
  int32_t lostActor = 0, lostCount = 0;
  std::string lostToken;

  size_t at = 0;
  while (at + 3 <= size) {
    PeerId peer = (data[at] & 3) + 1;
    Channel channel = (data[at] & 0x80) ? kUnreliable : kReliable;
    size_t n = data[at + 1] | (size_t(data[at + 2]) << 8);
    at += 3;
    if (data[at - 3] & 0x40) {
      lostActor = static_cast<int32_t>(peer);  // actors follow the peers that entered the room
      lostToken = sink.tokens[peer];
      lostCount = sink.counted[peer];
      core.OnDisconnect(peer, "lost", true);
      sink.counted[peer] = 0;
      core.OnConnect(peer, "fuzz");
      Bytes hello;
      EncodeHello(hello, "p" + std::to_string(peer), "1");
      Say(core, peer, hello);
    }
    if (data[at - 3] & 0x20) {
      Bytes resume;
      EncodeResume(resume, "r", lostActor, lostToken, lostCount);
      Say(core, peer, resume);
    }
    if (n > size - at) n = size - at;
    core.OnMessage(peer, channel, data + at, n);
    at += n;
    now += 0.1;
    core.Tick();
  }
  return 0;
}
