// Owned-item uploads and whole records: validation never fails unsafely, its canonical form is
// stable, a record that parses comes back unchanged through its JSON, and any UTF-8 text comes
// back unchanged through its JSON string.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "forms.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vekt::backend;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const ProfileField field = data[0] % 3 == 0 ? ProfileField::ownedGuns : ProfileField::boughtCharacter;
      const JsonCheck check = CanonicalJsonField(field, text);
      if (!check.canonical) {
        if (check.error.empty()) std::abort();
        return 0;
      }
      const JsonCheck again = CanonicalJsonField(field, *check.canonical);
      if (!again.canonical || *again.canonical != *check.canonical) std::abort();
      return 0;
    }
    case 2: {
      if (!IsValidUtf8(text)) return 0;
      const auto back = nlohmann::json::parse(JsonString(text), nullptr, false);
      if (!back.is_string() || back.get<std::string>() != text) std::abort();
      return 0;
    }
    default: {
      const ProfileParse parsed = ProfileFromJson(text);
      if (!parsed.profile) return 0;
      const ProfileParse again = ProfileFromJson(ProfileToJson(*parsed.profile));
      if (!again.profile || !(*again.profile == *parsed.profile)) std::abort();
      return 0;
    }
  }
}
