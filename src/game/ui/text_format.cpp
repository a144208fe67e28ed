/*
 * Fills numbered placeholders in a pattern with typed arguments. FormatText scans the pattern once
 * from left to right, copies plain text and hands each placeholder to its FormatArg: ToString when
 * there is no format, ToDigits when there is one. Inserted text is not scanned again, so braces
 * inside an argument come out unchanged.
 */
#include "game/ui/text_format.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/math.h"

namespace vekt {

std::string FormatArg::ToString() const {
  switch (kind_) {
    case Kind::Text:
      return std::string(text_);
    case Kind::Integer:
      return std::to_string(integer_);
    case Kind::Flag:
      return integer_ ? "True" : "False";
    case Kind::Float: {
      // Plain notation, the fewest digits that read back as the same number (100000, not 1e+05;
      // 0.0001, not 1e-04). The widest double in this form is under 330 characters.
      char buf[400];
      // A value that came in as float is converted as float: 0.1f printed as a double would read
      // 0.10000000149011612.
      auto r = single_
                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(real_), std::chars_format::fixed)
                   : std::to_chars(buf, buf + sizeof buf, real_, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
  }
  return {};
}

bool FormatArg::ToDigits(std::string_view format, std::string& out) const {
  if (format.empty()) return false;
  for (char c : format)
    if (c != '0') return false;
  int64_t value = 0;
  switch (kind_) {
    case Kind::Text:
      out = std::string(text_);  // texts ignore number formats
      return true;
    case Kind::Integer:
    case Kind::Flag:
      value = integer_;
      break;
    case Kind::Float:
      // Infinity and NaN have no digits to pad, so they take the default form.
      if (!std::isfinite(real_)) {
        out = ToString();
        return true;
      }
      value = math::SaturateToInt64(std::round(real_));  // halves away from zero; past the range: its end
      break;
  }
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic: the smallest int64 has no positive counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // The sign does not count towards the width: -5 with "00" gives "-05", while 123 with "00" stays
  // "123".
  if (digits.size() < format.size()) digits.insert(0, format.size() - digits.size(), '0');
  out = negative ? "-" + digits : digits;
  return true;
}

std::string FormatText(std::string_view pattern, std::initializer_list<FormatArg> argList) {
  std::vector<const FormatArg*> args;
  // The pointers refer into argList, which lives until the call ends, so nothing is copied.
  for (const FormatArg& a : argList) args.push_back(&a);
  std::string out;
  out.reserve(pattern.size() + 16);
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '}') {
      out += '}';
      // A lone closing brace is kept, so "a}b" and "a}}b" both give "a}b".
      i += (i + 1 < pattern.size() && pattern[i + 1] == '}') ? 2 : 1;
      continue;
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    size_t close = pattern.find('}', i + 1);
    if (close == std::string_view::npos) {
      // With no closing brace left, the rest of the pattern is copied as written and the scan
      // ends.
      out.append(pattern.substr(i));
      break;
    }
    std::string_view inside = pattern.substr(i + 1, close - i - 1);
    std::string_view index = inside, format;
    if (size_t colon = inside.find(':'); colon != std::string_view::npos) {
      index = inside.substr(0, colon);
      format = inside.substr(colon + 1);
    }
    size_t n = 0;
    // The whole index must be digits, hence the check of end below: "{1x}", "{ 1}" and "{-1}" are
    // all left in the text as written.
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
    std::string piece;
    bool ok = ec == std::errc() && end == index.data() + index.size() && !index.empty() && n < args.size();
    if (ok) {
      if (format.empty())
        piece = args[n]->ToString();
      else
        ok = args[n]->ToDigits(format, piece);
    }
    out += ok ? piece : std::string(pattern.substr(i, close - i + 1));
    i = close + 1;
  }
  return out;
}

std::string ToUpper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 give where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace vekt
