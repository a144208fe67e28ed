// msgpack encoding of network values, and the reader and writer that messages are made of.
//
// A message is one kind byte followed by msgpack objects, one after the other. Network values map to
// msgpack like this:
//
//   none -> nil          bool -> bool        int32 -> int        float -> float32   string -> str
//   string array -> array of str             key-value table -> map with str keys
//   byte, 3D vector, quaternion, int32 array and player reference -> ext (types below)
//
// Observed streams may use the compact forms of vectors (21 bits per axis, steps of 1/512 m, within
// +-2048 m) and quaternions (the smallest three components in 10 bits each); a reader accepts both
// forms wherever a vector or quaternion is expected. Remote-call arguments always use the exact forms.
//
// The reader refuses what a writer never produces: float64, bin, unknown ext types, integers outside
// int32, non-finite floats, nested lists, non-text keys, and anything beyond the limits. Self-contained
// (msgpack-cxx and GLM only) so that the fuzz target builds it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_value.h"

namespace vekt::net {

using Bytes = std::vector<uint8_t>;

struct Limits {
  uint32_t maxString = 16384;  // bytes of one string value
  uint32_t maxName = 128;      // bytes of a key, a name, a method
  uint32_t maxArray = 4096;    // elements of one array or list
  uint32_t maxTable = 64;      // entries of one key-value table
  uint32_t maxDepth = 4;       // tables inside tables
};

enum ExtType : int8_t {
  kExtByte = 1,
  kExtVector3 = 2,
  kExtQuaternion = 3,
  kExtVector3Compact = 4,
  kExtQuaternionCompact = 5,
  kExtPlayer = 6,
  kExtIntArray = 7,
};

// Range of the compact vector form.
inline constexpr float kCompactVectorLimit = 2047.99f;

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  void Byte(uint8_t b) { out_.push_back(b); }
  void Raw(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
  void Nil();
  void Bool(bool v);
  void Int(int64_t v);
  void Double(double v);
  void Str(std::string_view v);
  void ArrayHeader(uint32_t n);
  void MapHeader(uint32_t n);
  void Value(const NetValue& v, bool compact = false);
  void Table(const NetTable& t);
  // An array of values (arguments, instantiation data, a stream update).
  void List(const NetValues& values, bool compact = false);
  void Strings(const std::vector<std::string>& strings);
  Bytes& bytes() { return out_; }

 private:
  Bytes& out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, const Limits& limits, size_t offset = 0)
      : data_(data), size_(size), off_(offset), limits_(limits) {}

  bool Byte(uint8_t& out);
  bool Bool(bool& out);
  bool Int(int64_t& out);
  bool Int32(int32_t& out);
  // float64, float32 or an integer.
  bool Double(double& out);
  bool Str(std::string& out, uint32_t maxSize);
  bool Name(std::string& out) { return Str(out, limits_.maxName); }
  bool Value(NetValue& out);
  bool Table(NetTable& out);
  bool List(NetValues& out);
  bool Strings(std::vector<std::string>& out);
  // Check the next object as a table / list without building it.
  bool SkipTable();
  bool SkipList();

  size_t offset() const { return off_; }
  bool AtEnd() const { return off_ >= size_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const Limits& limits() const { return limits_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t off_;
  const Limits& limits_;
};

// The compact forms on their own (exposed for tests).
uint64_t PackCompactVector(const Vector3& v);
Vector3 UnpackCompactVector(uint64_t bits);
uint32_t PackCompactQuaternion(const Quaternion& q);
Quaternion UnpackCompactQuaternion(uint32_t bits);

}  // namespace vekt::net
