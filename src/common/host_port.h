// "HOST:PORT" as every program takes it on its command line (--listen, --relay, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vekt {

struct HostPort {
  std::string host;  // without brackets: "[::1]:80" gives "::1"
  uint16_t port = 0;
};

// Splits at the last ':'; the host is not empty, the port is 0..65535 in decimal digits only.
std::optional<HostPort> ParseHostPort(std::string_view text);

}  // namespace vekt
