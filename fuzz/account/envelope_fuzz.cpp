// Reply envelopes from the backend: decoding never fails hard, and what decodes writes back as a fixed
// point (decode(encode(x)) encodes to the same text).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/account/records.h"

namespace {

template <class Envelope>
void RoundTrip(const std::string& text) {
  Envelope first;
  if (!vekt::FromJsonText(text, first)) return;
  std::string written = vekt::ToJsonText(first);
  Envelope second;
  if (!vekt::FromJsonText(written, second)) std::abort();
  if (vekt::ToJsonText(second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RoundTrip<vekt::UserSignUP>(text);
  RoundTrip<vekt::UserLogin>(text);
  return 0;
}
