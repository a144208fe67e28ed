// JSON side of the profile record: validation of the owned-item arrays the game uploads, the record
// as JSON text, and the reply envelope. Depends only on nlohmann-json (inside the .cpp), so the fuzz
// target can build it alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "profile.h"

namespace vekt::backend {

struct JsonCheck {
  std::optional<std::string> canonical;  // compact JSON, keys in declaration order
  std::string error;                     // otherwise: what is wrong and where, e.g. "ownedGuns[1].Skin: ..."
};

// Validates the text of a Json field of the record (for uploads: "ownedGuns" or "boughtCharacter")
// against the shape of its element records: an array whose elements have exactly the element
// record's keys, each of the right type (integers must fit 32 bits). Returns it in canonical form.
JsonCheck CanonicalJsonField(ProfileField field, std::string_view text);

struct ProfileParse {
  std::optional<Profile> profile;
  std::string error;
};

// Parses a whole record (a JSON object with every key of the record and no other).
ProfileParse ProfileFromJson(std::string_view text);

// The record as a JSON object text, keys in record order.
std::string ProfileToJson(const Profile& profile);

// `text` as a quoted, escaped JSON string.
std::string JsonString(std::string_view text);

// The reply envelope. `payload_json` is inserted as it is: an object text or a JsonString().
std::string EnvelopeJson(bool success, int code, std::string_view message, std::string_view dev_message,
                         std::string_view payload_json);

}  // namespace vekt::backend
