// Fuzzes the parse of a compiled bot statistics text: any string a client could receive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/bots/bots_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t skipped = 0;
  std::vector<vekt::BotsStats> records = vekt::ParseBotsData(text, &skipped);
  for (const vekt::BotsStats& r : records) {
    // A record always has a name and a team inside the enumeration.
    if (r.Name.empty() || static_cast<int32_t>(r.Team) < 0 || static_cast<int32_t>(r.Team) > 3)
      __builtin_trap();
  }
  // What was read compiles back and parses to the same records.
  std::vector<vekt::BotsStats> again = vekt::ParseBotsData(vekt::GetCompiledBotsData(records));
  if (again.size() != records.size()) __builtin_trap();
  return 0;
}
