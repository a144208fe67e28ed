/*
 * Turns URL-encoded form bodies into name/value pairs and back, and checks the text of single
 * values. DecodeForm cuts the body into parts and runs each name and value through
 * DecodeComponent, which enforces the byte limits while it decodes. Callers then look fields up in
 * the resulting Form. Decoding does not check for UTF-8 or numbers, so those checks are separate
 * calls on the decoded values.
 */
#include "forms.h"

#include <curl/curl.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <charconv>

namespace vekt::backend {

namespace {

// Percent-decodes one name or value; false on a bad escape or when the result would pass `limit`.
// Written here because the libraries' decoders (libcurl's, the HTTP library's) pass a bad escape
// through and leave '+' alone, where the backend refuses such a body and reads '+' as a space.
bool DecodeComponent(std::string_view in, std::size_t limit, std::string& out) {
  out.clear();
  out.reserve(std::min(in.size(), limit));
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (in.size() - i < 3) return false;
      unsigned char byte = 0;
      const char* digits = in.data() + i + 1;
      const auto [end, ec] = std::from_chars(digits, digits + 2, byte, 16);
      // Both digits must be consumed: for "%4z" from_chars succeeds on the 4 alone, and only the
      // end pointer shows the bad escape.
      if (ec != std::errc() || end != digits + 2) return false;
      c = static_cast<char>(byte);
      i += 2;
    }
    // Checked before the append, so a result of exactly `limit` bytes passes. The count is of
    // decoded bytes: "%41" uses one.
    if (out.size() == limit) return false;
    out.push_back(c);
  }
  return true;
}

}  // namespace

const std::string* Form::Find(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    // The pointer leads into `fields`, so it is valid only while the form lives and its fields are
    // not changed.
    if (key == name) return &value;
  }
  return nullptr;
}

std::size_t Form::Count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; }));
}

FormResult DecodeForm(std::string_view body, const FormLimits& limits) {
  FormResult result;
  Form form;
  std::size_t start = 0;
  // With "a=1&", start reaches body.size() and one last empty part is skipped; the end + 1 step
  // then ends the loop.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view part = body.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (form.fields.size() == limits.max_fields) {
      result.error = "too many form fields (at most " + std::to_string(limits.max_fields) + ")";
      return result;
    }
    const std::size_t eq = part.find('=');
    // Without '=', eq is npos and the whole part becomes the name, with an empty value.
    const std::string_view raw_name = part.substr(0, eq);
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    std::string name;
    std::string value;
    if (!DecodeComponent(raw_name, limits.max_name_bytes, name)) {
      result.error = "malformed or overlong form field name";
      return result;
    }
    if (!DecodeComponent(raw_value, limits.max_value_bytes, value)) {
      result.error = "malformed or overlong value of form field";
      return result;
    }
    form.fields.emplace_back(std::move(name), std::move(value));
  }
  result.form = std::move(form);
  return result;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  auto append = [&](const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped != nullptr) body += escaped;
    curl_free(escaped);
  };
  for (const auto& [name, value] : fields) {
    // Even an empty name leaves a '=' in the body, so only the first field goes without '&'.
    if (!body.empty()) body.push_back('&');
    append(name);
    body.push_back('=');
    append(value);
  }
  return body;
}

bool IsValidUtf8(std::string_view text) {
  return utf8::is_valid(text.begin(), text.end());
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // from_chars takes no '+' and no spaces, as the form fields' rule wants.
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops early at the x, and "2147483648" reports out of range; both give nullopt.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vekt::backend
