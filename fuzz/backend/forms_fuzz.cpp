// Form bodies: decoding never fails unsafely, stays within its limits, and what it decodes
// EncodeForm turns back into a body that decodes to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forms.h"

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
  const FormResult again = DecodeForm(EncodeForm(result.form->fields), limits);
  if (!again.form || again.form->fields != result.form->fields) std::abort();
  return 0;
}
