// Local date-times as text: the form the account layer writes (subscription starts, the last daily
// reward, the login time sent to the backend) and reads back with the invariant culture's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace vekt {

// "MM/dd/yyyy HH:mm:ss", e.g. "03/07/2024 14:05:09".
std::string FormatLocalDateTime(LocalDateTime t);

// Reads month/day/year with an optional time ("3/7/2024", "03/07/2024 14:05:09", "3/7/2024 2:05 PM",
// with optional fractions of a second), or the ISO form ("2024-03-07", "2024-03-07T14:05:09.250").
// Nothing when the text is not a valid date-time in one of these forms.
std::optional<LocalDateTime> ParseLocalDateTime(std::string_view text);

}  // namespace vekt
