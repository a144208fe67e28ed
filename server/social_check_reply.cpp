/*
 * Parses without exceptions: malformed text gives a discarded value, which is not an object and so
 * takes the same empty return as a wrong shape.
 */
#include <nlohmann/json.hpp>

#include "social_check.h"

namespace vekt::backend {

std::optional<std::string> ParseSocialCheckReply(std::string_view body) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;
  const auto id = reply.find("id");
  if (id == reply.end() || !id->is_string()) return std::nullopt;
  std::string text = id->get<std::string>();
  if (text.empty() || text.size() > 256) return std::nullopt;
  return text;
}

}  // namespace vekt::backend
