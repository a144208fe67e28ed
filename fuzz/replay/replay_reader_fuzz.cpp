// Fuzzes the replay reader: the bytes as a gzip file and, when they do not inflate, as its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/replay/replay_format.h"
#include "platform/compressed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  vekt::InflateResult in = vekt::InflateGzip(bytes, text, size_t{8} << 20);
  if (!in.ok) {
    if (in.error.empty()) __builtin_trap();  // a refusal always says why
    text.assign(bytes);
  }
  if (text.size() > (size_t{8} << 20)) __builtin_trap();
  vekt::ReplayReadResult r = vekt::ParseReplay(text);
  if (!r.replay) {
    if (r.error.empty()) __builtin_trap();
    return 0;
  }
  // What was read names only participants that joined, and writes back as lines that read again.
  for (const vekt::ReplaySample& s : r.replay->samples)
    for (const vekt::ParticipantState& p : s.states)
      if (p.i < 0 || static_cast<size_t>(p.i) >= r.replay->participants.size()) __builtin_trap();
  std::string again = vekt::EncodeReplayHeader(r.replay->header) + "\n";
  for (const vekt::ReplayEvent& e : r.replay->events) again += vekt::EncodeReplayEvent(e) + "\n";
  if (!vekt::ParseReplay(again).replay) __builtin_trap();
  return 0;
}
