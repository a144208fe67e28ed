// Decoding of application/x-www-form-urlencoded request bodies and checks of the field values that
// come out of them. Standard library, libcurl (encoding) and utfcpp only, so that the fuzz target can
// build it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vekt::backend {

struct FormLimits {
  std::size_t max_fields = 32;          // fields per body
  std::size_t max_name_bytes = 64;      // decoded length of a field name
  std::size_t max_value_bytes = 65536;  // decoded length of a field value
};

// One decoded body: the fields in the order the sender wrote them (names may repeat).
struct Form {
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field called `name`, or nothing.
  const std::string* Find(std::string_view name) const;
  // How many fields carry `name`.
  std::size_t Count(std::string_view name) const;
};

struct FormResult {
  std::optional<Form> form;  // set when the body decoded
  std::string error;         // otherwise: what was wrong, without echoing the body
};

// Splits `body` at '&', each part at its first '=', and percent-decodes names and values ('+' is a
// space). An empty body is a form without fields; empty parts ("a=1&&b=2") are skipped. A bad
// escape ("%4", "%zz") or a limit overrun fails the whole body.
FormResult DecodeForm(std::string_view body, const FormLimits& limits = {});

// The inverse: names and values percent-encoded (all but letters, digits and "-_.~"), joined with
// "&", in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Decimal text of a signed 32-bit integer: an optional '-' and 1..n digits, nothing else.
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace vekt::backend
