// Typed values that travel over the network: remote-call arguments, instantiation data, observed
// streams, event payloads and custom properties.
//
// A value has exactly one of these types, and the receiver checks it: a remote call whose arguments
// do not have the types of the receiving method is refused, and a stream read of the wrong type ends
// the read of that update. Integers of other widths, doubles and nested lists are not network values
// on purpose; an enumeration travels as its int32 value.
//
//   none (an absent value; as a property value it removes the key), bool, byte, int32, float, string,
//   3D vector, quaternion, int32 array, string array, key-value table, player reference.
//
// Also the codes with which the relay refuses an operation. Included by platform/network.h; nothing
// here needs the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/math.h"

namespace vekt {

enum class NetType : uint8_t {
  None,
  Bool,
  Byte,
  Int,
  Float,
  String,
  Vector3,
  Quaternion,
  IntArray,
  StringArray,
  Table,
  Player,
};

// The name of a type as logs show it ("int32", "3D vector", ...).
std::string_view NetTypeName(NetType type);

// Codes of refused operations (create, join, property changes, ...).
enum class NetError : int32_t {
  None = 0,
  NotConnected = 1,
  NotInRoom = 2,
  AlreadyInRoom = 3,
  NotAllowed = 4,  // e.g. another player's properties, another client's object
  InvalidArgument = 5,
  RoomExists = 6,
  RoomNotFound = 7,
  RoomFull = 8,
  RoomClosed = 9,
  WrongPassword = 10,
  NoMatch = 11,       // join random: no open room
  LimitReached = 12,  // rooms per relay, properties per table, buffered calls and objects per room
  Unreachable = 13,   // the room is on another relay that this client cannot reach
};
std::string_view NetErrorName(NetError error);

// A player as a value: the player's actor number in the room.
struct NetPlayerRef {
  int32_t actorNumber = 0;
  friend bool operator==(const NetPlayerRef&, const NetPlayerRef&) = default;
};

class NetValue;
struct NetEntry;

// A key-value table with text keys, in insertion order (so it encodes the same way everywhere).
// Setting an existing key replaces its value in place.
class NetTable {
 public:
  NetTable();
  NetTable(std::initializer_list<NetEntry> entries);
  // Defined below, where an entry is a complete type.
  ~NetTable();
  NetTable(const NetTable&);
  NetTable(NetTable&&) noexcept;
  NetTable& operator=(const NetTable&);
  NetTable& operator=(NetTable&&) noexcept;

  void Set(std::string key, NetValue value);
  bool Remove(std::string_view key);
  void Clear();
  // Applies changes: a none value removes the key, anything else sets it.
  void Merge(const NetTable& changes);

  const NetValue* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The value under `key` when it exists and has type T; else `fallback`.
  template <class T>
  T Get(std::string_view key, T fallback = {}) const;
  // True and `out` set when the key exists with type T.
  template <class T>
  bool TryGet(std::string_view key, T& out) const;

  size_t size() const;
  bool empty() const;
  const std::vector<NetEntry>& entries() const { return entries_; }
  std::vector<NetEntry>::const_iterator begin() const;
  std::vector<NetEntry>::const_iterator end() const;

  friend bool operator==(const NetTable& a, const NetTable& b);

 private:
  std::vector<NetEntry> entries_;
};

class NetValue {
 public:
  using Storage =
      std::variant<std::monostate, bool, uint8_t, int32_t, float, std::string, Vector3, Quaternion,
                   std::vector<int32_t>, std::vector<std::string>, NetTable, NetPlayerRef>;

  NetValue() = default;
  NetValue(bool v) : v_(v) {}
  NetValue(uint8_t v) : v_(v) {}
  NetValue(int32_t v) : v_(v) {}
  NetValue(float v) : v_(v) {}
  NetValue(std::string v) : v_(std::move(v)) {}
  NetValue(const char* v) : v_(std::string(v)) {}
  NetValue(std::string_view v) : v_(std::string(v)) {}
  NetValue(const Vector3& v) : v_(v) {}
  NetValue(const Quaternion& v) : v_(v) {}
  NetValue(std::vector<int32_t> v) : v_(std::move(v)) {}
  NetValue(std::vector<std::string> v) : v_(std::move(v)) {}
  NetValue(NetTable v) : v_(std::move(v)) {}
  NetValue(NetPlayerRef v) : v_(v) {}
  // Enumerations travel as their int32 value.
  template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
  NetValue(E e) : v_(static_cast<int32_t>(e)) {}

  NetType type() const { return static_cast<NetType>(v_.index()); }
  bool isNone() const { return v_.index() == 0; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  const Storage& storage() const { return v_; }

  // A short text form for logs and test failures.
  std::string ToString() const;

  friend bool operator==(const NetValue& a, const NetValue& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

struct NetEntry {
  std::string key;
  NetValue value;
  friend bool operator==(const NetEntry&, const NetEntry&) = default;
};

using NetValues = std::vector<NetValue>;

// ---------------------------------------------------------------------------------------------

inline NetTable::NetTable() = default;
inline NetTable::~NetTable() = default;
inline NetTable::NetTable(const NetTable&) = default;
inline NetTable::NetTable(NetTable&&) noexcept = default;
inline NetTable& NetTable::operator=(const NetTable&) = default;
inline NetTable& NetTable::operator=(NetTable&&) noexcept = default;

inline NetTable::NetTable(std::initializer_list<NetEntry> entries) {
  for (const NetEntry& e : entries) Set(e.key, e.value);
}

inline void NetTable::Clear() {
  entries_.clear();
}
inline size_t NetTable::size() const {
  return entries_.size();
}
inline bool NetTable::empty() const {
  return entries_.empty();
}
inline std::vector<NetEntry>::const_iterator NetTable::begin() const {
  return entries_.begin();
}
inline std::vector<NetEntry>::const_iterator NetTable::end() const {
  return entries_.end();
}

inline void NetTable::Set(std::string key, NetValue value) {
  for (NetEntry& e : entries_)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  entries_.push_back({std::move(key), std::move(value)});
}

inline bool NetTable::Remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->key == key) {
      entries_.erase(it);
      return true;
    }
  return false;
}

inline void NetTable::Merge(const NetTable& changes) {
  for (const NetEntry& e : changes.entries_) {
    if (e.value.isNone())
      Remove(e.key);
    else
      Set(e.key, e.value);
  }
}

inline const NetValue* NetTable::Find(std::string_view key) const {
  for (const NetEntry& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

template <class T>
T NetTable::Get(std::string_view key, T fallback) const {
  T out;
  return TryGet(key, out) ? out : fallback;
}

template <class T>
bool NetTable::TryGet(std::string_view key, T& out) const {
  const NetValue* v = Find(key);
  if (!v) return false;
  if constexpr (std::is_enum_v<T>) {
    const int32_t* i = v->get_if<int32_t>();
    if (!i) return false;
    out = static_cast<T>(*i);
    return true;
  } else {
    const T* p = v->get_if<T>();
    if (!p) return false;
    out = *p;
    return true;
  }
}

inline bool operator==(const NetTable& a, const NetTable& b) {
  return a.entries_ == b.entries_;
}

}  // namespace vekt
