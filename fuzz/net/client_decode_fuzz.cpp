// Fuzzes the client's reading of relay messages and of single network values.
#include <cstddef>
#include <cstdint>

#include "net/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekt::net;
  Limits limits;
  ServerMessage m;
  std::string error;
  DecodeServerMessage(data, size, limits, m, error);
  Reader r(data, size, limits);
  vekt::NetValue v;
  while (!r.AtEnd() && r.Value(v)) {
  }
  return 0;
}
