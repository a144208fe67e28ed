// The keys the economy keeps in the preferences store (beside the account layer's table).
#pragma once

namespace vekt::store_pref_keys {

// Non-zero once the player has rated the game in local mode.
inline constexpr const char* kPlayerRating = "PlayerRating";
// The stamp of the last daily reward, kept here as well as in the profile: in backend mode the next
// profile from the backend replaces the record's stamp.
inline constexpr const char* kLastRewardStamp = "vekt.store.lastreward";
// The customizer selection of one weapon: "cmz.att." + the weapon's name, the five ids joined by ",".
inline constexpr const char* kCustomizerSelection = "cmz.att.{0}";
// The position in the customizer catalogue of the weapon saved last.
inline constexpr const char* kCurrentCustomizer = "cmz.cweaponid";
// The name of the gun the lobby character holds.
inline constexpr const char* kSavedGun = "Saved Gun";

}  // namespace vekt::store_pref_keys
