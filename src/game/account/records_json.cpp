// JSON reader and writer of the profile records, on the field binder's value rules
// (platform/json_binder.h) with the envelope's own leniency: a missing key or a value that breaks a
// rule leaves the default, a key the record lacks is ignored. Self-contained (records.h, the binder
// and the JSON library only) so that the fuzz targets build it alone.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "game/account/records.h"
#include "platform/json.h"
#include "platform/json_binder.h"

namespace vekt {

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---------------------------------------------------------------------------------------------
// Writing

template <class T>
Json ToValue(const T& value);

struct Writer {
  Json& object;
  template <class T>
  void operator()(const char* key, T& field) {
    object[key] = ToValue(field);
  }
};

template <class T>
Json ToValue(const T& value) {
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& e : value) array.push_back(ToValue(e));
    return array;
  } else if constexpr (IsShared<T>::value || IsOptional<T>::value) {
    // An absent record is written as a newly made one.
    using Element = std::remove_cv_t<std::remove_reference_t<decltype(*value)>>;
    return value ? ToValue(*value) : ToValue(Element{});
  } else {
    Json object = Json::object();
    Writer w{object};
    const_cast<T&>(value).Fields(w);  // Fields only reads here
    return object;
  }
}

std::string Dump(const Json& j) {
  return JsonText(j);
}

// ---------------------------------------------------------------------------------------------
// Reading: a value that breaks the binder's rules leaves the field as it was (the message is dropped:
// the envelope is lenient by protocol).

template <class T>
void FromValue(const Json& j, T& out);

struct Reader {
  const Json& object;
  template <class T>
  void operator()(const char* key, T& field) {
    auto it = object.find(key);
    if (it != object.end()) FromValue(*it, field);
  }
};

template <class T>
void FromValue(const Json& j, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    JsonReadBool(j, out);
  } else if constexpr (std::is_same_v<T, int>) {
    JsonReadInteger(j, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    JsonReadText(j, out);
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return;
    out.clear();
    out.reserve(j.size());
    for (const Json& e : j) {
      out.emplace_back();
      FromValue(e, out.back());
    }
  } else if constexpr (IsShared<T>::value) {
    using Element = typename T::element_type;
    auto made = std::make_shared<Element>();
    FromValue(j, *made);
    out = std::move(made);
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
    } else if (j.is_object()) {
      out.emplace();
      FromValue(j, *out);
    }
  } else {
    if (!j.is_object()) return;
    Reader r{j};
    out.Fields(r);
  }
}

constexpr int kMaxDepth = 16;

template <class T>
bool Parse(std::string_view text, T& out, std::string* error) {
  out = T{};
  Json doc;
  std::string problem;
  // The deepest record (profile, gun list, gun, attachments, list, attachment) nests 6 deep.
  if (!ParseJson(text, doc, problem, kMaxDepth)) {
    if (error) *error = problem;
    return false;
  }
  if (!doc.is_object()) {
    if (error) *error = "not a JSON object";
    return false;
  }
  FromValue(doc, out);
  return true;
}

template <class List>
std::string ArrayText(const List& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    out += Dump(ToValue(list[i]));
  }
  return out + "]";
}

}  // namespace

std::string ToJsonText(const UserSignUP& record) {
  return Dump(ToValue(record));
}
std::string ToJsonText(const UserLogin& record) {
  return Dump(ToValue(record));
}
std::string ToJsonText(const UserSignUPPayload& record) {
  return Dump(ToValue(record));
}
std::string ToJsonText(const BoughtGuns& record) {
  return Dump(ToValue(record));
}
std::string ToJsonText(const PurchasedCharacter& record) {
  return Dump(ToValue(record));
}
std::string ToJsonArrayText(const GunList& list) {
  return ArrayText(list);
}
std::string ToJsonArrayText(const CharacterList& list) {
  return ArrayText(list);
}

bool FromJsonText(std::string_view text, UserSignUP& out, std::string* error) {
  return Parse(text, out, error);
}
bool FromJsonText(std::string_view text, UserLogin& out, std::string* error) {
  return Parse(text, out, error);
}
bool FromJsonText(std::string_view text, UserSignUPPayload& out, std::string* error) {
  return Parse(text, out, error);
}

}  // namespace vekt
