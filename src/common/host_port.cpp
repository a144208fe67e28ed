/*
 * Splits an address text into host and port, giving nothing when either is malformed.
 */
#include "common/host_port.h"

#include <charconv>

namespace vekt {

std::optional<HostPort> ParseHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view digits = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Checked again after the brackets go: "[]:80" leaves no host.
  if (host.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "80x" stops before the end of the digits, and 70000 is above the range.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace vekt
