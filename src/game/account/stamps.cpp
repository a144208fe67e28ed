#include "game/account/stamps.h"

#include <cctype>
#include <cstdio>

namespace vekt {

namespace {

// Read by hand: the accepted forms fix digit counts ("2024-3-7", "14:5" and "03/07/24" are refused)
// that a date library's parse does not enforce, and game code stays off library headers.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool Eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void SkipSpaces() {
    while (!done() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // A number of `min` to `max` digits.
  bool Number(int min, int max, int& out) {
    int n = 0;
    out = 0;
    while (n < max && !done() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      out = out * 10 + (s_[i_] - '0');
      ++i_;
      ++n;
    }
    return n >= min;
  }
  bool EatWord(std::string_view w) {
    if (s_.size() - i_ < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(s_[i_ + k])) != w[k]) return false;
    i_ += w.size();
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// [H]H:mm[:ss[.fffffff]] [AM|PM]
bool ReadTime(Cursor& c, Parts& p) {
  if (!c.Number(1, 2, p.hour) || !c.Eat(':') || !c.Number(2, 2, p.minute)) return false;
  if (c.Eat(':')) {
    if (!c.Number(2, 2, p.second)) return false;
    if (c.Eat('.')) {
      int digits = 0;
      int value = 0;
      while (!c.done() && std::isdigit(static_cast<unsigned char>(c.peek())) && digits < 7) {
        int d = 0;
        c.Number(1, 1, d);
        if (digits < 3) value = value * 10 + d;
        ++digits;
      }
      if (digits == 0) return false;
      for (int k = digits; k < 3; ++k) value *= 10;
      p.millisecond = value;
    }
  }
  c.SkipSpaces();
  bool pm = c.EatWord("PM");
  bool am = !pm && c.EatWord("AM");
  if (am || pm) {
    if (p.hour < 1 || p.hour > 12) return false;
    if (am && p.hour == 12) p.hour = 0;
    if (pm && p.hour != 12) p.hour += 12;
  }
  return p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

}  // namespace

std::string FormatLocalDateTime(LocalDateTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02d:%02d:%02d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<LocalDateTime> ParseLocalDateTime(std::string_view text) {
  Cursor c(text);
  c.SkipSpaces();
  Parts p;
  int first = 0;
  if (!c.Number(1, 4, first)) return std::nullopt;
  if (c.Eat('/')) {  // month/day/year
    p.month = first;
    if (!c.Number(1, 2, p.day) || !c.Eat('/') || !c.Number(4, 4, p.year)) return std::nullopt;
  } else if (c.Eat('-')) {  // year-month-day
    p.year = first;
    if (!c.Number(2, 2, p.month) || !c.Eat('-') || !c.Number(2, 2, p.day)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  bool separated = c.Eat('T');
  c.SkipSpaces();
  if (separated && c.done()) return std::nullopt;
  if (!c.done() && !ReadTime(c, p)) return std::nullopt;
  c.SkipSpaces();
  if (!c.done()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{p.year},
                                  std::chrono::month{static_cast<unsigned>(p.month)},
                                  std::chrono::day{static_cast<unsigned>(p.day)}};
  if (!ymd.ok()) return std::nullopt;
  return MakeLocalDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

}  // namespace vekt
