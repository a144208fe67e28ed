// Fuzzes the kill feed's decoding of event payloads: any table a client could raise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/combat/kill_feed_payload.h"
#include "net/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vekt::net::Limits limits;
  vekt::net::Reader r(data, size, limits);
  vekt::NetTable table;
  while (!r.AtEnd() && r.Table(table)) {
    vekt::KillFeed entry;
    std::string error;
    if (vekt::DecodeKillFeed(table, entry, error)) {
      // A decoded entry always names a killer's team inside the enumeration.
      if (static_cast<int32_t>(entry.KillerTeam) < 0 || static_cast<int32_t>(entry.KillerTeam) > 3)
        __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();  // a refusal always says why
    }
  }
  return 0;
}
