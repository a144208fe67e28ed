// Fuzzes the relay with client messages: three greeted clients (two of them in a room) receive
// arbitrary messages. The relay must neither crash nor send anything its clients cannot read.
//
// Input: frames of [peer in the low 2 bits, unreliable channel in the top bit][size, 2 bytes little-endian]
// [message], until the input ends. Peer 4 is connected but has not greeted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/relay.h"

namespace {

using namespace vekt::net;

struct CheckingSink : RelaySink {
  Limits limits;
  void Send(const PeerId*, size_t, Channel, const uint8_t* data, size_t size) override {
    ServerMessage m;
    std::string error;
    if (!DecodeServerMessage(data, size, limits, m, error))
      std::abort();  // the relay wrote something unreadable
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

  size_t at = 0;
  while (at + 3 <= size) {
    PeerId peer = (data[at] & 3) + 1;
    Channel channel = (data[at] & 0x80) ? kUnreliable : kReliable;
    size_t n = data[at + 1] | (size_t(data[at + 2]) << 8);
    at += 3;
    if (n > size - at) n = size - at;
    core.OnMessage(peer, channel, data + at, n);
    at += n;
    now += 0.1;
    core.Tick();
  }
  return 0;
}
