// The one binder of JSON fields: content files, the game settings, the profile records of the game
// and of the backend all read their fields with it, under one set of rules.
//
//   JsonBinding b("game/game_data.json");              // every line names the file
//   JsonObjectBinder(b, "AllWeapons[3]")                 // ... the entry
//       .Field("Name", gun.Name, Need::Required)         // ... and the field
//       .Field("Damage", gun.Damage)
//       .Apply(entry);
//   for (auto& e : b.errors()) log.Error(e);             // "game/game_data.json: AllWeapons[3].Damage:
//   expected a whole number"
//
// The rules:
// - Type: bool "expected true or false"; integers "expected a whole number", and outside the field's
//   type "N is out of range (lo to hi)"; floating point "expected a number" (a whole number is one);
//   text "expected a text"; lists "expected a list"; objects "expected an object". A value that breaks
//   a rule leaves its field as it was.
// - Required or optional: a missing required key is `missing key "K"` on the object's entry.
// - Unknown keys: a warning "unknown key" on the key's entry (UnknownKeys::Warn, content and game
//   settings), an error (Error: decoders of outside input that must hold an exact record), or
//   nothing (Ignore: records whose protocol says a key the record lacks is ignored).
// - Duplicates: ParseJson refuses a key given twice in one object (and nesting past a limit, before
//   any value is built).
// - Every line reads "file: entry.field: message"; lists index their entries ("Skin[2]").
//
// The readers and the object binder are templates over the value type: the game's Json, or the JSON
// library's own types for the backend's decoders (which include the library themselves). Header only
// but for ParseJson of a Json (runtime/json.cpp), so the fuzz targets build with it and that file.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json.h"

namespace vekt {

enum class Need { Optional, Required };
enum class UnknownKeys { Warn, Error, Ignore };

// One pass over a document: the lines it produced.
class JsonBinding {
 public:
  explicit JsonBinding(std::string file = {}, UnknownKeys unknown = UnknownKeys::Warn)
      : file_(std::move(file)), unknown_(unknown) {}

  void Error(const std::string& at, const std::string& message) { errors_.push_back(Line(at, message)); }
  void Warning(const std::string& at, const std::string& message) { warnings_.push_back(Line(at, message)); }
  std::string Line(const std::string& at, const std::string& message) const {
    std::string line = file_;
    if (!at.empty()) line += (line.empty() ? "" : ": ") + at;
    return line + (line.empty() ? "" : ": ") + message;
  }

  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  bool ok() const { return errors_.empty(); }
  UnknownKeys unknownKeys() const { return unknown_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  UnknownKeys unknown_;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// Entry names: "a.b", "a[3]".
inline std::string JsonEntry(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}
inline std::string JsonIndex(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// ---------------------------------------------------------------------------------------------
// Values. Each reader answers the rule's message, empty on success, and leaves `out` alone on failure.

// The readers take any of the library's value types (Json keeps keys in document order; a decoder of
// outside input may parse into the library's sorted object type instead, whose look-ups stay fast
// for objects with many keys).
template <class J>
std::string JsonReadBool(const J& v, bool& out) {
  if (!v.is_boolean()) return "expected true or false";
  out = v.template get<bool>();
  return {};
}

template <class J>
std::string JsonReadInteger(const J& v, int64_t lo, int64_t hi, int64_t& out) {
  if (!v.is_number_integer()) return "expected a whole number";
  const bool big = v.is_number_unsigned() && v.template get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
  const int64_t n = big ? INT64_MAX : v.template get<int64_t>();
  if (big || n < lo || n > hi) {
    std::string text =
        v.is_number_unsigned() ? std::to_string(v.template get<uint64_t>()) : std::to_string(n);
    return text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
  }
  out = n;
  return {};
}

template <class J, class I>
std::string JsonReadInteger(const J& v, I& out) {
  static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= sizeof(int64_t));
  constexpr int64_t hi = std::numeric_limits<I>::max() > static_cast<uint64_t>(INT64_MAX)
                             ? INT64_MAX
                             : static_cast<int64_t>(std::numeric_limits<I>::max());
  int64_t n = 0;
  std::string error = JsonReadInteger(v, static_cast<int64_t>(std::numeric_limits<I>::min()), hi, n);
  if (error.empty()) out = static_cast<I>(n);
  return error;
}

template <class J, class F>
std::string JsonReadNumber(const J& v, F& out) {
  static_assert(std::is_floating_point_v<F>);
  if (!v.is_number()) return "expected a number";
  out = v.template get<F>();
  return {};
}

template <class J>
std::string JsonReadText(const J& v, std::string& out) {
  if (!v.is_string()) return "expected a text";
  out = v.template get<std::string>();
  return {};
}

// How a type is read; specialise it for a type of your own (an enumeration, a record).
//   static void Read(const Json& v, T& out, JsonBinding& b, const std::string& at);
template <class T, class = void>
struct JsonBind;

template <class T>
void JsonBindValue(const Json& v, T& out, JsonBinding& b, const std::string& at) {
  JsonBind<T>::Read(v, out, b, at);
}

namespace json_detail {
inline void Report(JsonBinding& b, const std::string& at, const std::string& error) {
  if (!error.empty()) b.Error(at, error);
}
}  // namespace json_detail

template <>
struct JsonBind<bool> {
  static void Read(const Json& v, bool& out, JsonBinding& b, const std::string& at) {
    json_detail::Report(b, at, JsonReadBool(v, out));
  }
};
template <class I>
struct JsonBind<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static void Read(const Json& v, I& out, JsonBinding& b, const std::string& at) {
    json_detail::Report(b, at, JsonReadInteger(v, out));
  }
};
template <class F>
struct JsonBind<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static void Read(const Json& v, F& out, JsonBinding& b, const std::string& at) {
    json_detail::Report(b, at, JsonReadNumber(v, out));
  }
};
template <>
struct JsonBind<std::string> {
  static void Read(const Json& v, std::string& out, JsonBinding& b, const std::string& at) {
    json_detail::Report(b, at, JsonReadText(v, out));
  }
};
// A list: every entry read in place; a list of another type leaves the field as it was.
template <class E>
struct JsonBind<std::vector<E>> {
  static void Read(const Json& v, std::vector<E>& out, JsonBinding& b, const std::string& at) {
    if (!v.is_array()) return b.Error(at, "expected a list");
    out.assign(v.size(), E{});
    for (size_t i = 0; i < v.size(); ++i) JsonBindValue(v[i], out[i], b, JsonIndex(at, i));
  }
};

// ---------------------------------------------------------------------------------------------
// Objects

template <class J>
class BasicJsonObjectBinder {
 public:
  using Reader = std::function<void(const J& value, const std::string& at)>;

  BasicJsonObjectBinder(JsonBinding& b, std::string where) : b_(b), where_(std::move(where)) {}

  template <class T>
  BasicJsonObjectBinder& Field(const char* key, T& member, Need need = Need::Optional) {
    JsonBinding* b = &b_;
    return Custom(
        key, [b, &member](const J& v, const std::string& at) { JsonBindValue(v, member, *b, at); }, need);
  }
  // A field read by a function (reports through the binding itself).
  BasicJsonObjectBinder& Custom(const char* key, Reader read, Need need = Need::Optional) {
    fields_.push_back({key, std::move(read), need});
    return *this;
  }

  // Reads the object's keys in document order, then reports the missing required ones. Answers
  // false when `object` is not an object.
  bool Apply(const J& object) {
    if (!object.is_object()) {
      b_.Error(where_, "expected an object");
      return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string at = JsonEntry(where_, it.key());
      const FieldEntry* field = Find(it.key());
      if (field) {
        field->read(it.value(), at);
      } else if (b_.unknownKeys() == UnknownKeys::Warn) {
        b_.Warning(at, "unknown key");
      } else if (b_.unknownKeys() == UnknownKeys::Error) {
        b_.Error(at, "unknown key");
      }
    }
    for (const FieldEntry& f : fields_)
      if (f.need == Need::Required && !object.contains(f.key))
        b_.Error(where_, "missing key \"" + std::string(f.key) + "\"");
    return true;
  }

 private:
  struct FieldEntry {
    const char* key;
    Reader read;
    Need need;
  };
  const FieldEntry* Find(std::string_view key) const {
    for (const FieldEntry& f : fields_)
      if (key == f.key) return &f;
    return nullptr;
  }

  JsonBinding& b_;
  std::string where_;
  std::vector<FieldEntry> fields_;
};
using JsonObjectBinder = BasicJsonObjectBinder<Json>;

// A list of objects, each bound by `bind(JsonObjectBinder&, T&)`.
template <class T, class Bind>
void JsonBindObjects(const Json& v, std::vector<T>& out, JsonBinding& b, const std::string& at, Bind bind) {
  if (!v.is_array()) return b.Error(at, "expected a list");
  out.assign(v.size(), T{});
  for (size_t i = 0; i < v.size(); ++i) {
    JsonObjectBinder f(b, JsonIndex(at, i));
    bind(f, out[i]);
    f.Apply(v[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Documents

// True when no list or object in `text` is nested deeper than `limit` (strings skipped).
inline bool JsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Parses a document: "not valid JSON: ...", "nested too deeply", or `the key "K" appears twice in
// one object`. `out` holds the document only on success.
bool ParseJson(std::string_view text, Json& out, std::string& error, int maxDepth = 64);
// The same into one of the JSON library's value types.
template <class J>
bool ParseJson(std::string_view text, J& out, std::string& error, int maxDepth = 64) {
  if (!JsonNestingWithin(text, maxDepth)) {
    error = "nested too deeply";
    return false;
  }
  std::vector<std::unordered_set<std::string>> keys;  // the keys seen so far of each open object
  std::string duplicate;
  bool twice = false;
  auto watch = [&](int, typename J::parse_event_t event, J& parsed) {
    if (event == J::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == J::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == J::parse_event_t::key && !keys.empty()) {
      const std::string& key = parsed.template get_ref<const std::string&>();
      if (!keys.back().insert(key).second && !twice) {
        twice = true;
        duplicate = key;
      }
    }
    return true;
  };
  try {
    J doc = J::parse(text.begin(), text.end(), watch);
    if (twice) {
      error = "the key \"" + duplicate + "\" appears twice in one object";
      return false;
    }
    out = std::move(doc);
    return true;
  } catch (const typename J::exception& e) {
    error = std::string("not valid JSON: ") + e.what();
    return false;
  }
}

// A value as compact JSON text; text that is not UTF-8 has its bad bytes replaced.
template <class J>
std::string JsonText(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace vekt
