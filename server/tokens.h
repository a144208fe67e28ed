// Auth tokens: 256 random bits from the OS, handed to the client once as 64 hex digits. The server
// keeps only the SHA-256 of a token (hex), so a copy of the database holds no usable token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vekt::backend {

inline constexpr std::size_t kTokenHexLength = 64;

// A fresh token, or nothing when the OS gives no randomness.
std::optional<std::string> NewToken();

// True when `text` has the form of a token we hand out (64 lowercase hex digits).
bool LooksLikeToken(std::string_view text);

// The stored form of a token: SHA-256 of its text, as 64 lowercase hex digits.
std::string HashToken(std::string_view token);

// Equality of two strings that takes the same time wherever they differ (lengths are not secret).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vekt::backend
