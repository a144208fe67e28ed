// JSON values (the engine's object serializer): null, true/false, whole numbers (signed or not),
// floating point numbers, texts, lists and objects. Objects keep their keys in insertion order, so a
// record written field by field serialises in declaration order; a key looked up that an object
// lacks reads as null. Values convert to the C++ types they hold with get<T>(), numbers between
// each other (a floating point number to a whole one saturates at the type's ends).
//
//   Json record = Json::object();
//   record["name"] = "Ann";
//   record["scores"] = {3, 5, 8};
//   record.dump()                          // {"name":"Ann","scores":[3,5,8]}
//
// Reading outside text: ParseJson (platform/json_binder.h), which also refuses a key given twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json_fwd.h"

namespace vekt {

class Json {
 public:
  enum class Type : uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object, Discarded };
  // How dump() treats a text that is not UTF-8: refuse it (throws Json::exception), replace the bad
  // bytes with U+FFFD, or leave them out.
  enum class error_handler_t { strict, replace, ignore };
  // A document that cannot be read (parse), or a text that cannot be written (dump, strict).
  class exception : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  using Members = std::vector<std::pair<std::string, Json>>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>,
                             int> = 0>
  Json(I i) {
    if constexpr (std::is_signed_v<I>)
      value_ = static_cast<int64_t>(i);
    else
      value_ = static_cast<uint64_t>(i);
  }
  template <class F, std::enable_if_t<std::is_floating_point_v<F>, int> = 0>
  Json(F f) : value_(static_cast<double>(f)) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  // A list, or an object when every entry is a pair [text, value]: {{"a", 1}, {"b", 2}}.
  Json(std::initializer_list<Json> entries);
  // A list of any values that convert.
  template <class T>
  Json(const std::vector<T>& list) : value_(Array{}) {
    Array& a = std::get<Array>(value_);
    a.reserve(list.size());
    for (const T& e : list) a.emplace_back(e);
  }
  template <class T>
  Json(const std::map<std::string, T>& map) : value_(Members{}) {
    for (const auto& [k, v] : map) std::get<Members>(value_).emplace_back(k, Json(v));
  }

  static Json array(std::initializer_list<Json> entries = {});
  static Json object(std::initializer_list<Json> pairs = {});
  // Reads a document; on bad text throws Json::exception, or answers a discarded value when
  // `allowExceptions` is false. Keys given twice keep the last (ParseJson refuses them).
  static Json parse(std::string_view text, std::nullptr_t = nullptr, bool allowExceptions = true);
  // The same of the rest of a stream.
  static Json parse(std::istream& in, std::nullptr_t = nullptr, bool allowExceptions = true);
  // The same over a range of characters that lie one after the other (a string's, a view's).
  template <class It, class = decltype(std::to_address(std::declval<It>()))>
  static Json parse(It first, It last, std::nullptr_t = nullptr, bool allowExceptions = true) {
    const auto n = static_cast<size_t>(last - first);
    return parse(n == 0 ? std::string_view() : std::string_view(std::to_address(first), n), nullptr,
                 allowExceptions);
  }

  // Compact text (indent < 0), or one entry a line indented by `indent` characters.
  std::string dump(int indent = -1, char indentChar = ' ', bool ensureAscii = false,
                   error_handler_t errors = error_handler_t::strict) const;

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_boolean() const { return type() == Type::Boolean; }
  bool is_number() const { return is_number_integer() || type() == Type::Float; }
  bool is_number_integer() const { return type() == Type::Integer || type() == Type::Unsigned; }
  bool is_number_unsigned() const { return type() == Type::Unsigned; }
  bool is_number_float() const { return type() == Type::Float; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool is_primitive() const { return !is_array() && !is_object(); }
  bool is_discarded() const { return type() == Type::Discarded; }

  // The value as T: bool from true/false, numbers from any number (and 1 or 0 from true/false),
  // std::string from a text, containers entry by entry; anything else gives T's zero (false, 0, "").
  template <class T>
  T get() const {
    if constexpr (std::is_same_v<T, bool>) {
      const bool* b = std::get_if<bool>(&value_);
      return b ? *b : false;
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (const auto* i = std::get_if<int64_t>(&value_)) return static_cast<T>(*i);
      if (const auto* u = std::get_if<uint64_t>(&value_)) return static_cast<T>(*u);
      if (const auto* d = std::get_if<double>(&value_)) return FromDouble<T>(*d);
      if (const auto* b = std::get_if<bool>(&value_)) return static_cast<T>(*b ? 1 : 0);
      return T{};
    } else if constexpr (std::is_same_v<T, std::string>) {
      const std::string* s = std::get_if<std::string>(&value_);
      return s ? *s : std::string();
    } else if constexpr (std::is_same_v<T, Json>) {
      return *this;
    } else {
      // A container: std::vector, std::set or std::map<std::string, E> (from a list, a list, an object).
      T out{};
      if constexpr (IsMap<T>::value) {
        for (const auto& [k, v] : items()) out.emplace(k, v.template get<typename T::mapped_type>());
      } else {
        if (is_array())
          for (const Json& e : *this) out.insert(out.end(), e.template get<typename T::value_type>());
      }
      return out;
    }
  }
  // True when get<T>() reads this value as it is: the value's type fits T, a container's entries too.
  template <class T>
  bool holds() const {
    if constexpr (std::is_same_v<T, bool>) {
      return is_boolean();
    } else if constexpr (std::is_arithmetic_v<T>) {
      return is_number();
    } else if constexpr (std::is_same_v<T, std::string>) {
      return is_string();
    } else if constexpr (std::is_same_v<T, Json>) {
      return true;
    } else if constexpr (IsMap<T>::value) {
      if (!is_object()) return false;
      for (const auto& entry : items())
        if (!entry.second.template holds<typename T::mapped_type>()) return false;
      return true;
    } else {
      if (!is_array()) return false;
      for (const Json& e : *this)
        if (!e.template holds<typename T::value_type>()) return false;
      return true;
    }
  }
  // The text of a text value (empty for any other value).
  const std::string& text() const;
  // The same as get_ref<const std::string&>().
  template <class R>
  R get_ref() const {
    static_assert(std::is_same_v<R, const std::string&>, "Json::get_ref: only const std::string&");
    return text();
  }

  // Lists and objects: their number of entries (0 for null, 1 for any other value, as a container of one).
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Lists: the entry at `i` (null past the end). The writing form turns a null into a list and
  // extends the list with nulls up to `i`.
  const Json& operator[](size_t i) const;
  Json& operator[](size_t i);
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, size_t>, int> = 0>
  const Json& operator[](I i) const {
    return i < 0 ? Null() : (*this)[static_cast<size_t>(i)];
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, size_t>, int> = 0>
  Json& operator[](I i) {
    return (*this)[static_cast<size_t>(i < 0 ? 0 : i)];
  }
  // Objects: the value of `key` (null when absent). The writing form turns a null into an object and
  // adds the key when absent.
  const Json& operator[](std::string_view key) const;
  Json& operator[](std::string_view key);
  const Json& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  Json& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  const Json& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  Json& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  // The same, throwing Json::exception when the object lacks the key or the list the entry.
  const Json& at(std::string_view key) const;
  const Json& at(size_t i) const;
  bool contains(std::string_view key) const { return Find(key) != nullptr; }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The value of `key` as T, or `otherwise` when the object lacks the key or holds another type there.
  template <class T>
  T value(std::string_view key, const T& otherwise) const {
    const Json* v = Find(key);
    if (!v || !v->holds<T>()) return otherwise;
    return v->get<T>();
  }
  std::string value(std::string_view key, const char* otherwise) const {
    return value(key, std::string(otherwise));
  }
  // Removes `key` from an object; answers how many entries went (0 or 1).
  size_t erase(std::string_view key);

  // Lists: appends (a null becomes a list first).
  void push_back(Json v);
  template <class... A>
  Json& emplace_back(A&&... args) {
    push_back(Json(std::forward<A>(args)...));
    return Entries().back();
  }

  // Iteration: over a list's entries or an object's values in order; key() names an object's entry
  // (and is empty for a list's). A value that is neither iterates as nothing (null) or as itself.
  template <bool Const>
  class Iterator {
   public:
    using J = std::conditional_t<Const, const Json, Json>;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = J*;
    using reference = J&;

    Iterator() = default;
    Iterator(J* owner, size_t i) : owner_(owner), i_(i) {}
    operator Iterator<true>() const { return {owner_, i_}; }

    reference operator*() const { return owner_->At(i_); }
    pointer operator->() const { return &owner_->At(i_); }
    reference value() const { return **this; }
    const std::string& key() const { return owner_->KeyAt(i_); }
    size_t index() const { return i_; }

    Iterator& operator++() { return ++i_, *this; }
    Iterator operator++(int) { return {owner_, i_++}; }
    Iterator& operator--() { return --i_, *this; }
    Iterator& operator+=(difference_type n) { return i_ += static_cast<size_t>(n), *this; }
    Iterator operator+(difference_type n) const { return {owner_, i_ + static_cast<size_t>(n)}; }
    difference_type operator-(const Iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const Iterator& o) const { return owner_ == o.owner_ && i_ == o.i_; }

   private:
    J* owner_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // Removes the entries [first, last) of a list or an object; answers the entry after them.
  iterator erase(const_iterator first, const_iterator last);
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  // An object's entry by key, or end().
  iterator find(std::string_view key) { return {this, FindIndex(key)}; }
  const_iterator find(std::string_view key) const { return {this, FindIndex(key)}; }
  // An object's entries as (key, value) pairs: for (const auto& [k, v] : j.items()).
  const Members& items() const;

  // Writes dump(), or dump(width) for a stream given a width (std::setw).
  friend std::ostream& operator<<(std::ostream& out, const Json& value);

  // The same value: numbers compare by value across their kinds, objects as ordered lists of entries.
  friend bool operator==(const Json& a, const Json& b);

 private:
  using Array = std::vector<Json>;
  struct Discard {
    friend bool operator==(Discard, Discard) { return false; }
  };
  // Alternatives in the order of Type.
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Members, Discard> value_;

  static const Json& Null();
  static Json Discarded();
  template <class T>
  static T FromDouble(double d) {
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(d);
    } else {
      if (!(d == d)) return T{};
      if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
      if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
      return static_cast<T>(d);
    }
  }
  template <class T, class = void>
  struct IsMap : std::false_type {};
  template <class T>
  struct IsMap<T, std::void_t<typename T::mapped_type>> : std::true_type {};
  const Json* Find(std::string_view key) const;
  size_t FindIndex(std::string_view key) const;
  Array& Entries();
  const Json& At(size_t i) const;
  Json& At(size_t i);
  const std::string& KeyAt(size_t i) const;
};

}  // namespace vekt
