// The social token check's reply: any text is read safely, and an id read from it is within its limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "social_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto id = vekt::backend::ParseSocialCheckReply(body);
  if (id && (id->empty() || id->size() > 256)) std::abort();
  return 0;
}
