// Reading the development stand-ins' settings files: one JSON object per file, keys named like the
// fields they set. Inside the runtime only.
#pragma once

#include <filesystem>
#include <string>

#include "platform/json.h"

namespace vekt {

// The file's JSON object; false, with the file named in `error`, when it cannot be read or is none.
bool ReadJsonObjectFile(const std::filesystem::path& file, Json& out, std::string& error);

// Reads `key` of `doc` into `out` when present; an error text naming the key when its type is wrong.
template <class T>
std::string ReadKey(const Json& doc, const char* key, T& out) {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  if (!it->template holds<T>()) return std::string(key) + ": wrong type";
  out = it->template get<T>();
  return {};
}

}  // namespace vekt
