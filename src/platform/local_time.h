// Local date and time, as the device's clock shows it (no time zone), to the millisecond.
#pragma once

#include <chrono>

namespace vekt {

using LocalDateTime = std::chrono::local_time<std::chrono::milliseconds>;

// A local date-time from its parts (month and day from 1).
inline LocalDateTime MakeLocalDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                       int second = 0, int millisecond = 0) {
  using namespace std::chrono;
  local_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
               std::chrono::day{static_cast<unsigned>(day)}};
  return LocalDateTime{d.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} +
                       milliseconds{millisecond}};
}

}  // namespace vekt
