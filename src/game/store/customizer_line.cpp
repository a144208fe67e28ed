// The text form of a customizer selection, which other players send ("SyncCustomizer"): kept apart
// from the rest of the catalogue so that its fuzz target builds with it alone.
#include <charconv>

#include "game/store/customizer_data.h"

namespace vekt {

std::string kz_CustomizerData::CompileArray(const CustomizerSelection& array) {
  std::string line;
  for (size_t i = 0; i < array.size(); ++i) {
    if (i) line += ',';
    line += std::to_string(array[i]);
  }
  return line;
}

CustomizerSelection kz_CustomizerData::DecompileLine(std::string_view line) {
  CustomizerSelection ids{};
  size_t at = 0;
  for (size_t i = 0; i < ids.size() && at <= line.size(); ++i) {
    size_t end = line.find(',', at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view part = line.substr(at, end - at);
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    ids[i] = ec == std::errc() && ptr == part.data() + part.size() ? value : 0;
    at = end + 1;
  }
  return ids;
}

}  // namespace vekt
