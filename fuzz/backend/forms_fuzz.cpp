// Form bodies: decoding never fails unsafely, stays within its limits, and what it decodes
// encodes back to a body that decodes to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forms.h"

namespace {

std::string Encode(const vekt::backend::Form& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body;
  for (const auto& [name, value] : form.fields) {
    if (!body.empty()) body += '&';
    for (const std::string* part : {&name, &value}) {
      for (const char c : *part) {
        const auto u = static_cast<unsigned char>(c);
        body += '%';
        body += kHex[u >> 4];
        body += kHex[u & 0x0F];
      }
      if (part == &name) body += '=';
    }
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vekt::backend;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const FormLimits limits{.max_fields = 8, .max_name_bytes = 16, .max_value_bytes = 64};
  const FormResult result = DecodeForm(body, limits);
  if (!result.form) {
    if (result.error.empty()) std::abort();
    return 0;
  }
  if (result.form->fields.size() > limits.max_fields) std::abort();
  for (const auto& [name, value] : result.form->fields) {
    if (name.size() > limits.max_name_bytes || value.size() > limits.max_value_bytes) std::abort();
    (void)IsValidUtf8(value);
    if (ParseInt32(value) && value.find_first_not_of("-0123456789") != std::string::npos) std::abort();
  }
  const FormResult again = DecodeForm(Encode(*result.form), limits);
  if (!again.form || again.form->fields != result.form->fields) std::abort();
  return 0;
}
