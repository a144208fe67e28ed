// The profile record the backend keeps per account and sends back to the game, as one table of
// fields: wire name, kind, and whether the accounts table stores it. The record's JSON keys, the
// column names and their order all come from this one list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vekt::backend {

// X(name, kind, stored): kind Int (signed 32-bit), Text (UTF-8 string) or Json (a validated JSON
// array kept as compact text). `auth_token` is never stored: only a hash of it lives in the tokens
// table, and the field is filled in the login reply alone.
#define VEKT_PROFILE_FIELDS(X)      \
  X(id, Int, true)                  \
  X(facebook_id, Text, true)        \
  X(social_type, Text, true)        \
  X(name, Text, true)               \
  X(username, Text, true)           \
  X(mobile, Text, true)             \
  X(email, Text, true)              \
  X(device_id, Text, true)          \
  X(device_type, Text, true)        \
  X(device_token, Text, true)       \
  X(user_type, Text, true)          \
  X(is_online, Text, true)          \
  X(profile_img, Text, true)        \
  X(status, Text, true)             \
  X(last_login, Text, true)         \
  X(current_login, Text, true)      \
  X(auth_token, Text, false)        \
  X(age, Int, true)                 \
  X(loginReward, Text, true)        \
  X(maxKills, Int, true)            \
  X(totalPlayedTime, Int, true)     \
  X(playerLevel, Int, true)         \
  X(playerEXPLevel, Int, true)      \
  X(Rank, Int, true)                \
  X(maxKill, Int, true)             \
  X(maxDeath, Int, true)            \
  X(basicCurrency, Int, true)       \
  X(premiumCurrency, Int, true)     \
  X(equipedGunId, Int, true)        \
  X(equipedDressId, Int, true)      \
  X(equipedCharacterId, Int, true)  \
  X(equipedLoadOutId, Int, true)    \
  X(BoughtCharacterIDs, Json, true) \
  X(BoughtEmotesIDs, Json, true)    \
  X(BoughtclothingIDs, Json, true)  \
  X(boughtCharacter, Json, true)    \
  X(Achivement, Json, true)         \
  X(InventoryItem, Json, true)      \
  X(Mails, Json, true)              \
  X(ownedGuns, Json, true)

enum class ProfileField : std::size_t {
#define VEKT_PROFILE_ENUM(name, kind, stored) name,
  VEKT_PROFILE_FIELDS(VEKT_PROFILE_ENUM)
#undef VEKT_PROFILE_ENUM
};

enum class FieldKind { Int, Text, Json };

struct ProfileFieldInfo {
  std::string_view name;
  FieldKind kind;
  bool stored;
};

inline constexpr std::array kProfileFields = {
#define VEKT_PROFILE_INFO(name, kind, stored) ProfileFieldInfo{#name, FieldKind::kind, stored},
    VEKT_PROFILE_FIELDS(VEKT_PROFILE_INFO)
#undef VEKT_PROFILE_INFO
};

inline constexpr std::size_t kProfileFieldCount = kProfileFields.size();

constexpr const ProfileFieldInfo& InfoOf(ProfileField field) {
  return kProfileFields[static_cast<std::size_t>(field)];
}

// One account's record. Int fields hold an int32_t, Text and Json fields a string (Json: compact,
// validated JSON array text).
class Profile {
 public:
  using Value = std::variant<std::int32_t, std::string>;

  Profile();

  std::int32_t Int(ProfileField field) const { return std::get<std::int32_t>(At(field)); }
  const std::string& Text(ProfileField field) const { return std::get<std::string>(At(field)); }
  void SetInt(ProfileField field, std::int32_t value) { At(field) = value; }
  void SetText(ProfileField field, std::string value) { At(field) = std::move(value); }

  const Value& At(ProfileField field) const { return values_[static_cast<std::size_t>(field)]; }
  Value& At(ProfileField field) { return values_[static_cast<std::size_t>(field)]; }
  const Value& At(std::size_t index) const { return values_[index]; }
  Value& At(std::size_t index) { return values_[index]; }

  bool operator==(const Profile&) const = default;

 private:
  std::array<Value, kProfileFieldCount> values_;
};

inline Profile::Profile() {
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    switch (kProfileFields[i].kind) {
      case FieldKind::Int:
        values_[i] = std::int32_t{0};
        break;
      case FieldKind::Text:
        values_[i] = std::string();
        break;
      case FieldKind::Json:
        values_[i] = std::string("[]");
        break;
    }
  }
}

}  // namespace vekt::backend
