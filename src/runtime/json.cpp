// The JSON value type on the JSON library: documents are read and written by the library (so their
// text, number forms included, is the library's), then copied into or out of our values.
#include "platform/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

#include "platform/json_binder.h"

namespace vekt {
namespace {

using Library = nlohmann::ordered_json;

// Copies depth first, one call per nesting level, and keeps the library's order of array entries
// and object members. Both libraries hold signed, unsigned and floating numbers apart, so the
// number type survives the copy.
Json FromLibrary(const Library& v) {
  switch (v.type()) {
    case Library::value_t::null:
      return Json();
    case Library::value_t::boolean:
      return Json(v.get<bool>());
    case Library::value_t::number_integer:
      return Json(v.get<int64_t>());
    case Library::value_t::number_unsigned:
      return Json(v.get<uint64_t>());
    case Library::value_t::number_float:
      return Json(v.get<double>());
    case Library::value_t::string:
      return Json(v.get_ref<const std::string&>());
    case Library::value_t::array: {
      Json out = Json::array();
      for (const Library& e : v) out.push_back(FromLibrary(e));
      return out;
    }
    case Library::value_t::object: {
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = FromLibrary(it.value());
      return out;
    }
    case Library::value_t::binary:
    case Library::value_t::discarded:
      break;
  }
  return Json::parse("", nullptr, false);  // discarded
}

// The reverse of FromLibrary, used by dump. The whole tree is copied before any text is written,
// so dumping a large value briefly needs memory for both forms.
Library ToLibrary(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null:
      return nullptr;
    case Json::Type::Boolean:
      return v.get<bool>();
    case Json::Type::Integer:
      return v.get<int64_t>();
    case Json::Type::Unsigned:
      return v.get<uint64_t>();
    case Json::Type::Float:
      return v.get<double>();
    case Json::Type::String:
      return v.text();
    case Json::Type::Array: {
      Library out = Library::array();
      for (const Json& e : v) out.push_back(ToLibrary(e));
      return out;
    }
    case Json::Type::Object: {
      Library out = Library::object();
      for (const auto& [key, value] : v.items()) out[key] = ToLibrary(value);
      return out;
    }
    case Json::Type::Discarded:
      break;
  }
  return Library(Library::value_t::discarded);
}

}  // namespace

// Guesses the kind from the shape: if each entry is a two-element array that starts with a string,
// the result is an object, otherwise an array. So a list whose one entry is the list "a", "b"
// becomes an object with key a. Json::array avoids the guess when a list is meant.
Json::Json(std::initializer_list<Json> entries) {
  bool pairs = true;
  for (const Json& e : entries) pairs = pairs && e.is_array() && e.size() == 2 && e[size_t{0}].is_string();
  // Without the size test an empty list would count as all pairs, since the loop never runs. It
  // becomes an empty array instead.
  if (pairs && entries.size() > 0) {
    Members members;
    for (const Json& e : entries) {
      const Array& pair = std::get<Array>(e.value_);
      members.emplace_back(pair[0].text(), pair[1]);
    }
    value_ = std::move(members);
  } else {
    value_ = Array(entries);
  }
}

// Stays an array even when the entries look like key and value pairs, unlike the constructor
// above.
Json Json::array(std::initializer_list<Json> entries) {
  Json out;
  out.value_ = Array(entries);
  return out;
}

// Entries that are not a string-keyed pair are skipped. Members go in through operator[], so a
// repeated key keeps its first position and takes the last value.
Json Json::object(std::initializer_list<Json> pairs) {
  Json out;
  out.value_ = Members{};
  for (const Json& e : pairs)
    if (e.is_array() && e.size() == 2 && e[size_t{0}].is_string()) out[e[size_t{0}].text()] = e[size_t{1}];
  return out;
}

// The nullptr parameter takes the place of the library's parser callback and is not used. Library
// errors are turned into our own exception type, or into a discarded value when exceptions are
// off, so callers must test for that before using the result.
Json Json::parse(std::string_view text, std::nullptr_t, bool allowExceptions) {
  try {
    return FromLibrary(Library::parse(text.begin(), text.end()));
  } catch (const Library::exception& e) {
    if (allowExceptions) throw exception(e.what());
    return Discarded();
  }
}

// Reads the rest of the stream into memory first. The library accepts one document and nothing but
// whitespace after it, so a stream with several values in a row fails.
Json Json::parse(std::istream& in, std::nullptr_t, bool allowExceptions) {
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), nullptr, allowExceptions);
}

// The stream width serves as the indent: std::setw(2) prints over several lines with two spaces,
// and no width gives -1, the compact form. It is reset first, or the text itself would be padded
// to that width.
std::ostream& operator<<(std::ostream& out, const Json& value) {
  const int width = static_cast<int>(out.width());
  out.width(0);
  return out << value.dump(width > 0 ? width : -1);
}

// With strict handling, text that is not valid UTF-8 makes the library throw, and the error is
// passed on as our exception type. The replace and ignore modes write the value anyway.
std::string Json::dump(int indent, char indentChar, bool ensureAscii, error_handler_t errors) const {
  const Library::error_handler_t handler =
      errors == error_handler_t::replace  ? Library::error_handler_t::replace
      : errors == error_handler_t::ignore ? Library::error_handler_t::ignore
                                          : Library::error_handler_t::strict;
  try {
    return ToLibrary(*this).dump(indent, indentChar, ensureAscii, handler);
  } catch (const Library::exception& e) {
    throw exception(e.what());
  }
}

// One shared null that lookups return by reference when nothing is found. It lives until the
// program ends, so such a reference does not dangle.
const Json& Json::Null() {
  static const Json null;
  return null;
}

Json Json::Discarded() {
  Json out;
  out.value_ = Discard{};
  return out;
}

// Gives a shared empty string for a value that is not a string, so a caller that must tell the two
// apart has to check the type.
const std::string& Json::text() const {
  static const std::string none;
  const std::string* s = std::get_if<std::string>(&value_);
  return s ? *s : none;
}

// A plain value such as a number counts as one element, which matches At, where index 0 of a plain
// value is the value itself.
size_t Json::size() const {
  if (const Array* a = std::get_if<Array>(&value_)) return a->size();
  if (const Members* m = std::get_if<Members>(&value_)) return m->size();
  return is_null() || is_discarded() ? 0 : 1;
}

const Json& Json::At(size_t i) const {
  if (const Array* a = std::get_if<Array>(&value_)) return i < a->size() ? (*a)[i] : Null();
  if (const Members* m = std::get_if<Members>(&value_)) return i < m->size() ? (*m)[i].second : Null();
  return i == 0 && !is_null() ? *this : Null();
}

// Has no range check, unlike the const form: i must be below size().
Json& Json::At(size_t i) {
  if (Array* a = std::get_if<Array>(&value_)) return (*a)[i];
  if (Members* m = std::get_if<Members>(&value_)) return (*m)[i].second;
  return *this;
}

const std::string& Json::KeyAt(size_t i) const {
  static const std::string none;
  const Members* m = std::get_if<Members>(&value_);
  return m && i < m->size() ? (*m)[i].first : none;
}

// A missing index and a stored null look the same here, and so do they in the const key lookup.
// Neither throws, so reads can be chained through absent parts; at() is the strict form.
const Json& Json::operator[](size_t i) const {
  const Array* a = std::get_if<Array>(&value_);
  return a && i < a->size() ? (*a)[i] : Null();
}

// Writing makes room: a null turns into an array, and an index past the end fills the gap with
// nulls. Index 3 on a list of one gives four entries, with 1 and 2 null.
Json& Json::operator[](size_t i) {
  if (is_null()) value_ = Array{};
  if (!is_array())
    throw exception("cannot index a " + std::string(is_object() ? "object" : "value") + " by number");
  Array& a = std::get<Array>(value_);
  if (i >= a.size()) a.resize(i + 1);
  return a[i];
}

const Json* Json::Find(std::string_view key) const {
  const Members* m = std::get_if<Members>(&value_);
  if (!m) return nullptr;
  for (const auto& [k, v] : *m)
    if (k == key) return &v;
  return nullptr;
}

// A miss returns size(), the position one past the last element, also for values that are not
// objects.
size_t Json::FindIndex(std::string_view key) const {
  const Members* m = std::get_if<Members>(&value_);
  if (!m) return size();
  for (size_t i = 0; i < m->size(); ++i)
    if ((*m)[i].first == key) return i;
  return m->size();
}

const Json& Json::operator[](std::string_view key) const {
  const Json* v = Find(key);
  return v ? *v : Null();
}

// A missing key is added at the end with a null value, so even a read through a non-const object
// can grow it.
Json& Json::operator[](std::string_view key) {
  if (is_null()) value_ = Members{};
  if (!is_object())
    throw exception("cannot index a " + std::string(is_array() ? "list" : "value") + " by key");
  Members& m = std::get<Members>(value_);
  for (auto& [k, v] : m)
    if (k == key) return v;
  return m.emplace_back(std::string(key), Json()).second;
}

const Json& Json::at(std::string_view key) const {
  const Json* v = Find(key);
  if (!v) throw exception("key \"" + std::string(key) + "\" not found");
  return *v;
}

// The array test comes first because size() also counts object members and plain values.
const Json& Json::at(size_t i) const {
  if (!is_array() || i >= size()) throw exception("index " + std::to_string(i) + " is out of range");
  return (*this)[i];
}

size_t Json::erase(std::string_view key) {
  Members* m = std::get_if<Members>(&value_);
  if (!m) return 0;
  for (auto it = m->begin(); it != m->end(); ++it)
    if (it->first == key) {
      m->erase(it);
      return 1;
    }
  return 0;
}

// Out of range positions are clamped instead of failing. With five entries, 1 to 9 removes the
// last four, and 4 to 2 becomes 4 to 4 and removes nothing. The result points at the entry that
// followed the removed ones.
Json::iterator Json::erase(const_iterator first, const_iterator last) {
  const size_t n = size();
  const size_t from = std::min(first.index(), n), to = std::min(std::max(last.index(), from), n);
  const auto a = static_cast<std::ptrdiff_t>(from), b = static_cast<std::ptrdiff_t>(to);
  if (Array* list = std::get_if<Array>(&value_)) list->erase(list->begin() + a, list->begin() + b);
  if (Members* m = std::get_if<Members>(&value_)) m->erase(m->begin() + a, m->begin() + b);
  return {this, from};
}

Json::Array& Json::Entries() {
  return std::get<Array>(value_);
}

void Json::push_back(Json v) {
  if (is_null()) value_ = Array{};
  if (!is_array()) throw exception("cannot append to a value that is not a list");
  std::get<Array>(value_).push_back(std::move(v));
}

const Json::Members& Json::items() const {
  static const Members none;
  const Members* m = std::get_if<Members>(&value_);
  return m ? *m : none;
}

// Numbers compare by value across their types, so the integer 1 equals 1.0. Other values must be
// of the same type.
bool operator==(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.type() == b.type()) return a.value_ == b.value_;
    // One signed, one unsigned: equal when the signed one is not negative and the values agree.
    const Json& s = a.type() == Json::Type::Integer ? a : b;
    const Json& u = a.type() == Json::Type::Integer ? b : a;
    // The sign test must come before the cast: -1 cast to unsigned is 18446744073709551615 and
    // would equal that number.
    return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
  }
  return a.value_ == b.value_;
}

// The explicit template argument selects the binder's ParseJson, which does the parsing and gets
// the depth limit. On failure out keeps its old value.
bool ParseJson(std::string_view text, Json& out, std::string& error, int maxDepth) {
  Library doc;
  if (!ParseJson<Library>(text, doc, error, maxDepth)) return false;
  out = FromLibrary(doc);
  return true;
}

}  // namespace vekt
