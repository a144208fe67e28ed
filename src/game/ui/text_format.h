// Filling the composite templates of the text table: "{0}", "{1}", "{2}", with the two-digit form
// "{0:00}" (any run of zeros after the colon is a minimum number of digits; the value is rounded to a
// whole number first, halves away from zero). "{{" and "}}" stand for single braces.
//
// A placeholder whose argument is missing, or that cannot be read, stays in the text as written, so a
// wrong template shows on screen instead of failing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vekt {

// One argument: a text, a whole number, a number with fraction, or a flag ("True" / "False").
class FormatArg {
 public:
  FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}
  FormatArg(int value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(long value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(long long value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(unsigned value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(unsigned long value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long long value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
  FormatArg(float value) : kind_(Kind::Float), real_(value), single_(true) {}
  FormatArg(double value) : kind_(Kind::Float), real_(value) {}
  FormatArg(bool value) : kind_(Kind::Flag), integer_(value ? 1 : 0) {}

  // The value as the default form shows it.
  std::string ToString() const;
  // The value with a format of zeros ("00"); answers false for other formats.
  bool ToDigits(std::string_view format, std::string& out) const;

 private:
  enum class Kind { Text, Integer, Float, Flag };
  Kind kind_;
  std::string_view text_;
  int64_t integer_ = 0;
  double real_ = 0;
  bool single_ = false;
};

std::string FormatText(std::string_view pattern, std::initializer_list<FormatArg> args);

// The text in capitals (ASCII letters; other bytes, UTF-8 sequences included, stay as they are).
std::string ToUpper(std::string text);

template <class... A>
std::string FormatText(std::string_view pattern, const A&... args) {
  return FormatText(pattern, {FormatArg(args)...});
}

}  // namespace vekt
