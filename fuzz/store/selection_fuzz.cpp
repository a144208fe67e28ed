// Fuzzes the reading of a customizer selection's text form: any line a peer could send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/store/customizer_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const vekt::CustomizerSelection ids = vekt::kz_CustomizerData::DecompileLine(line);
  // What is read back from its own text form is what was read.
  if (vekt::kz_CustomizerData::DecompileLine(vekt::kz_CustomizerData::CompileArray(ids)) != ids)
    __builtin_trap();
  return 0;
}
