// Nested records of content files (a hit box, a pool entry, smoothing settings): the fields of one
// JSON object read one by one. Include only in the files that register content types (JSON is heavy).
#pragma once

#include <string>

#include "platform/json.h"

namespace vekt {

// Reads each field of the object `v` with `read(key, value)`, which answers an error text or "". The
// first error comes back prefixed with its key; a value that is not an object is an error too.
template <class F>
std::string ReadContentObject(const Json& v, F read) {
  if (!v.is_object()) return "expected an object";
  for (auto it = v.begin(); it != v.end(); ++it)
    if (std::string e = read(it.key(), it.value()); !e.empty()) return it.key() + ": " + e;
  return {};
}

}  // namespace vekt
