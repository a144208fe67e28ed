// Every key the account layer keeps in the preferences store, in one table so that no two screens
// reuse a key. Other layers (customization, rating) keep their own tables beside their code.
#pragma once

namespace vekt::pref_keys {

// The backend sign-in token (a secret: never logged); empty = signed out.
inline constexpr const char* kAuthToken = ":auth_token:";
// The whole profile record as JSON (local mode).
inline constexpr const char* kPlayerSaveData = "PlayerSaveDataKey";
// Where an unreadable profile record is moved aside, so that nothing is silently lost.
inline constexpr const char* kPlayerSaveDataBackup = "PlayerSaveDataKey.unreadable";
// Zero-based level and the experience inside it, written after every experience gain.
inline constexpr const char* kPlayerLevel = "PlayerLevel";
inline constexpr const char* kPlayerEX = "PlayerEX";
// Last name entered in the lobby.
inline constexpr const char* kUserName = "vekt.game.username";
// Remembered name; empty = do not remember.
inline constexpr const char* kRememberMe = "vekt.game.rememberme";

}  // namespace vekt::pref_keys
