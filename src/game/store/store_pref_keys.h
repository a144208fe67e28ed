// The keys the economy keeps in the preferences store (beside the account layer's table).
#pragma once

namespace vekt::store_pref_keys {

// Non-zero once the player has rated the game in local mode.
inline constexpr const char* kPlayerRating = "PlayerRating";
// The stamp of the last daily reward, kept here as well as in the profile: in backend mode the next
// profile from the backend replaces the record's stamp.
inline constexpr const char* kLastRewardStamp = "vekt.store.lastreward";

}  // namespace vekt::store_pref_keys
