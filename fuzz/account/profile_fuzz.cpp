// The profile record and its subscription stamps: decoding never fails hard, a decoded record writes
// back as a fixed point, and every stamp that reads writes back to the same second.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/account/records.h"
#include "game/account/stamps.h"

namespace {

void CheckStamp(const std::string& stamp) {
  std::optional<vekt::LocalDateTime> t = vekt::ParseLocalDateTime(stamp);
  if (!t) return;
  std::optional<vekt::LocalDateTime> back = vekt::ParseLocalDateTime(vekt::FormatLocalDateTime(*t));
  if (!back || *back != std::chrono::floor<std::chrono::seconds>(*t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CheckStamp(text);
  vekt::UserSignUPPayload record;
  if (!vekt::FromJsonText(text, record)) return 0;
  std::string written = vekt::ToJsonText(record);
  vekt::UserSignUPPayload again;
  if (!vekt::FromJsonText(written, again) || vekt::ToJsonText(again) != written) std::abort();
  CheckStamp(record.loginReward);
  for (const auto& gun : record.ownedGuns) {
    CheckStamp(gun->SuscriptionStartDateTime);
    for (const auto& skin : gun->Skin) CheckStamp(skin.SuscriptionStartDateTime);
  }
  for (const auto& character : record.boughtCharacter) CheckStamp(character->SuscriptionStartDateTime);
  return 0;
}
