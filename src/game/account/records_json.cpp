// JSON reader and writer of the profile records. Self-contained (records.h and the JSON library only)
// so that the fuzz targets build it alone.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "game/account/records.h"
#include "platform/json.h"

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
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// Reading: a value of the wrong type leaves the field as it was.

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
    if (j.is_boolean()) out = j.get<bool>();
  } else if constexpr (std::is_same_v<T, int>) {
    if (j.is_number_unsigned()) {
      uint64_t v = j.get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max())) out = static_cast<int>(v);
    } else if (j.is_number_integer()) {
      int64_t v = j.get<int64_t>();
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        out = static_cast<int>(v);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string()) out = j.get<std::string>();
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

template <class T>
bool Parse(std::string_view text, T& out, std::string* error) {
  out = T{};
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    if (error) *error = "not valid JSON";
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
