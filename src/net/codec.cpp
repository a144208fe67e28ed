// msgpack encoding of network values (see codec.h for the mapping).
#include "net/codec.h"

#include <msgpack.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace vekt::net {

namespace {

// The write target that msgpack::packer needs: its only demand is a write method. Bytes go
// straight to the end of out with no buffer between, so several sinks and packers over the same
// vector can take turns without mixing up the order.
struct Sink {
  Bytes& out;
  void write(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
  }
};
using Packer = msgpack::packer<Sink>;

// Least significant byte first whatever the machine, so 0x01020304 is stored as 04 03 02 01. Ext
// payloads use this order, while msgpack's own numbers are big-endian. GetU32 must stay its mirror
// image.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
void PutF32(uint8_t* p, float f) {
  uint32_t v;
  // Copies the bit pattern; a cast would convert the number, and reading through a cast pointer
  // would break the aliasing rules.
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
float GetF32(const uint8_t* p) {
  uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void Ext(Packer& pk, int8_t type, const uint8_t* data, size_t size) {
  pk.pack_ext(size, type);
  pk.pack_ext_body(reinterpret_cast<const char*>(data), size);
}

bool Finite(float f) {
  return std::isfinite(f);
}

constexpr float kCompactScale = 512.0f;
// The low 21 bits, the share of one axis in a packed vector.
constexpr uint64_t kMask21 = (uint64_t(1) << 21) - 1;
// 1/sqrt(2): no component of a unit quaternion other than the largest can exceed this in size,
// since two larger ones would already have squares adding up to more than 1.
constexpr float kInvSqrt2 = 0.70710678118654752f;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Compact forms

uint64_t PackCompactVector(const Vector3& v) {
  // Turns one axis into steps of 1/512 in 21-bit two's complement: 1.5 becomes 768, and -1 becomes
  // -512, which the mask turns into 2096640.
  auto q = [](float f) -> uint64_t {
    long i = std::lround(f * kCompactScale);
    const long lim = (1L << 20) - 1;
    // Clamps to +-1048575, about +-2047.998, so that a coordinate out of range stops at the edge
    // instead of wrapping round to the other side.
    if (i > lim) i = lim;
    if (i < -lim) i = -lim;
    return static_cast<uint64_t>(i) & kMask21;
  };
  // x takes bits 0 to 20, y 21 to 41 and z 42 to 62; the top bit stays zero.
  return q(v.x) | (q(v.y) << 21) | (q(v.z) << 42);
}

Vector3 UnpackCompactVector(uint64_t bits) {
  auto d = [](uint64_t b) -> float {
    int64_t i = static_cast<int64_t>(b & kMask21);
    // Bit 20 is the sign of the 21-bit number, so it has to be extended by hand: 2096640 minus
    // 2097152 gives -512, which is -1.0 again.
    if (i & (int64_t(1) << 20)) i -= int64_t(1) << 21;
    return static_cast<float>(i) / kCompactScale;
  };
  return {d(bits), d(bits >> 21), d(bits >> 42)};
}

// Keeps the index of the largest component in the top two bits and the other three, in x, y, z, w
// order, in 10 bits each. The largest is left out because a unit length determines it up to its
// sign.
uint32_t PackCompactQuaternion(const Quaternion& in) {
  float c[4] = {in.x, in.y, in.z, in.w};
  float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  // A quaternion of nearly no length, or with a NaN or infinity in it, has no direction to
  // normalise and is sent as the identity. The negated comparison is also true for a NaN length.
  if (!(len > 1e-6f) || !std::isfinite(len)) {
    c[0] = c[1] = c[2] = 0;
    c[3] = 1;
    len = 1;
  }
  int largest = 0;
  for (int i = 0; i < 4; ++i) {
    c[i] /= len;
    // largest never runs ahead of i, so both sides of the comparison are already normalised. On a
    // tie the lower index stays.
    if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
  }
  // q and -q are the same rotation, so the whole quaternion is flipped where needed to make the
  // left-out component positive; the decoder can then always take the positive root.
  float sign = c[largest] < 0 ? -1.0f : 1.0f;
  uint32_t bits = static_cast<uint32_t>(largest) << 30;
  int shift = 20;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    float v = c[i] * sign / kInvSqrt2;  // -1..1
    v = v < -1 ? -1 : (v > 1 ? 1 : v);
    // Maps -1..1 onto 0..1023. Zero falls on 511.5 and rounds to 512, so the identity packs to
    // 0xE0080200 and comes back with components of about 0.0007 where it had zeros.
    uint32_t q = static_cast<uint32_t>(std::lround((v + 1.0f) * 0.5f * 1023.0f));
    bits |= (q & 1023u) << shift;
    shift -= 10;
  }
  return bits;
}

// Must visit the components in the same order and with the same shifts as PackCompactQuaternion,
// skipping the largest in the same way.
Quaternion UnpackCompactQuaternion(uint32_t bits) {
  int largest = static_cast<int>(bits >> 30);
  float c[4];
  float sum = 0;
  int shift = 20;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    float v = static_cast<float>((bits >> shift) & 1023u) / 1023.0f * 2.0f - 1.0f;
    c[i] = v * kInvSqrt2;
    sum += c[i] * c[i];
    shift -= 10;
  }
  // Arbitrary bits can make the three squares add up to as much as 1.5; without the floor at zero
  // the root would then be NaN. Dividing by len afterwards gives unit length in that case too.
  c[largest] = std::sqrt(std::max(0.0f, 1.0f - sum));
  float len = std::sqrt(sum + c[largest] * c[largest]);
  // The Quaternion constructor takes w first, although the array is in x, y, z, w order.
  return Quaternion(c[3] / len, c[0] / len, c[1] / len, c[2] / len);
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::Nil() {
  Sink s{out_};
  Packer(s).pack_nil();
}
void Writer::Bool(bool v) {
  Sink s{out_};
  Packer pk(s);
  if (v)
    pk.pack_true();
  else
    pk.pack_false();
}
void Writer::Int(int64_t v) {
  Sink s{out_};
  Packer(s).pack_int64(v);
}
void Writer::Double(double v) {
  Sink s{out_};
  Packer(s).pack_double(v);
}
void Writer::Str(std::string_view v) {
  Sink s{out_};
  Packer pk(s);
  pk.pack_str(static_cast<uint32_t>(v.size()));
  pk.pack_str_body(v.data(), static_cast<uint32_t>(v.size()));
}
// Writes the count alone; the caller must follow it with exactly n objects, or the reader will
// take later objects of the message for elements.
void Writer::ArrayHeader(uint32_t n) {
  Sink s{out_};
  Packer(s).pack_array(n);
}
// Counts pairs, so n keys and n values, alternating, must follow.
void Writer::MapHeader(uint32_t n) {
  Sink s{out_};
  Packer(s).pack_map(n);
}

// Picks the encoding by the type the value holds. The visitor writes partly through pk and partly
// through the Writer's own methods; both append to out_ at once, so the bytes stay in call order.
void Writer::Value(const NetValue& value, bool compact) {
  Sink s{out_};
  Packer pk(s);
  struct V {
    Writer& w;
    Packer& pk;
    bool compact;
    void operator()(std::monostate) { pk.pack_nil(); }
    void operator()(bool b) { w.Bool(b); }
    // An ext of its own rather than a msgpack integer, so that the reader can tell a byte from an
    // int32.
    void operator()(uint8_t b) { Ext(pk, kExtByte, &b, 1); }
    void operator()(int32_t i) { pk.pack_int32(i); }
    void operator()(float f) {
      // Always a float32: the packer would turn a whole-valued float into an integer.
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      // msgpack's float32 by hand: the marker 0xca, then the bits most significant byte first.
      // 1.0f gives ca 3f 80 00 00.
      const uint8_t b[5] = {0xca, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8),
                            uint8_t(bits)};
      w.Raw(b, 5);
    }
    void operator()(const std::string& str) { w.Str(str); }
    void operator()(const Vector3& v) {
      // A vector with even one axis beyond the limit goes out whole in the exact form rather than
      // being clamped. A NaN fails these comparisons and takes the same way.
      if (compact && std::fabs(v.x) <= kCompactVectorLimit && std::fabs(v.y) <= kCompactVectorLimit &&
          std::fabs(v.z) <= kCompactVectorLimit) {
        uint64_t bits = PackCompactVector(v);
        uint8_t b[8];
        PutU32(b, static_cast<uint32_t>(bits));
        PutU32(b + 4, static_cast<uint32_t>(bits >> 32));
        Ext(pk, kExtVector3Compact, b, 8);
        return;
      }
      uint8_t b[12];
      PutF32(b, v.x);
      PutF32(b + 4, v.y);
      PutF32(b + 8, v.z);
      Ext(pk, kExtVector3, b, 12);
    }
    void operator()(const Quaternion& q) {
      if (compact) {
        uint8_t b[4];
        PutU32(b, PackCompactQuaternion(q));
        Ext(pk, kExtQuaternionCompact, b, 4);
        return;
      }
      uint8_t b[16];
      PutF32(b, q.x);
      PutF32(b + 4, q.y);
      PutF32(b + 8, q.z);
      PutF32(b + 12, q.w);
      Ext(pk, kExtQuaternion, b, 16);
    }
    void operator()(const std::vector<int32_t>& a) {
      // The ext header announces the full payload size, four bytes for each element, and the body
      // then follows piece by piece; the pieces must add up to exactly that size.
      pk.pack_ext(a.size() * 4, kExtIntArray);
      for (int32_t i : a) {
        uint8_t b[4];
        PutU32(b, static_cast<uint32_t>(i));
        pk.pack_ext_body(reinterpret_cast<const char*>(b), 4);
      }
    }
    void operator()(const std::vector<std::string>& a) { w.Strings(a); }
    // Table takes no compact flag, so vectors and quaternions inside a table are written in the
    // exact forms even when compact is set.
    void operator()(const NetTable& t) { w.Table(t); }
    void operator()(NetPlayerRef p) {
      uint8_t b[4];
      PutU32(b, static_cast<uint32_t>(p.actorNumber));
      Ext(pk, kExtPlayer, b, 4);
    }
  };
  std::visit(V{*this, pk, compact}, value.storage());
}

void Writer::Table(const NetTable& t) {
  MapHeader(static_cast<uint32_t>(t.size()));
  for (const NetEntry& e : t) {
    Str(e.key);
    Value(e.value);
  }
}

void Writer::List(const NetValues& values, bool compact) {
  ArrayHeader(static_cast<uint32_t>(values.size()));
  for (const NetValue& v : values) Value(v, compact);
}

void Writer::Strings(const std::vector<std::string>& strings) {
  ArrayHeader(static_cast<uint32_t>(strings.size()));
  for (const std::string& s : strings) Str(s);
}

// ---------------------------------------------------------------------------------------------
// Reader: scalars

namespace {

// Takes exactly one scalar; refuses containers.
struct ScalarVisitor : msgpack::null_visitor {
  enum Kind { Nothing, Nil, Boolean, Integer, Float, String } kind = Nothing;
  bool boolean = false;
  int64_t integer = 0;
  // Set when an unsigned integer does not fit in int64_t. The cast into integer has then changed
  // the value, so callers must check this before using it.
  bool unsignedTooBig = false;
  double real = 0;
  // Points into the parsed input rather than at a copy, so it has to be used while that buffer is
  // alive.
  const char* str = nullptr;
  uint32_t strSize = 0;

  bool visit_nil() {
    kind = Nil;
    return true;
  }
  bool visit_boolean(bool v) {
    kind = Boolean;
    boolean = v;
    return true;
  }
  bool visit_positive_integer(uint64_t v) {
    kind = Integer;
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) unsignedTooBig = true;
    integer = static_cast<int64_t>(v);
    return true;
  }
  bool visit_negative_integer(int64_t v) {
    kind = Integer;
    integer = v;
    return true;
  }
  bool visit_float32(float v) {
    kind = Float;
    real = v;
    return true;
  }
  bool visit_float64(double v) {
    kind = Float;
    real = v;
    return true;
  }
  bool visit_str(const char* v, uint32_t size) {
    kind = String;
    str = v;
    strSize = size;
    return true;
  }
  bool visit_bin(const char*, uint32_t) { return false; }
  bool visit_ext(const char*, uint32_t) { return false; }
  bool start_array(uint32_t) { return false; }
  bool start_map(uint32_t) { return false; }
};

// Works on a copy of the offset, so a failed parse leaves off alone. Once a scalar has been parsed
// off moves past it, even if the caller then finds that it is of the wrong kind.
bool ParseScalar(const uint8_t* data, size_t size, size_t& off, ScalarVisitor& v) {
  if (off >= size) return false;
  size_t o = off;
  if (!msgpack::parse(reinterpret_cast<const char*>(data), size, o, v)) return false;
  off = o;
  return v.kind != ScalarVisitor::Nothing;
}

}  // namespace

bool Reader::Byte(uint8_t& out) {
  if (off_ >= size_) return false;
  out = data_[off_++];
  return true;
}

bool Reader::Bool(bool& out) {
  ScalarVisitor v;
  if (!ParseScalar(data_, size_, off_, v) || v.kind != ScalarVisitor::Boolean) return false;
  out = v.boolean;
  return true;
}

bool Reader::Int(int64_t& out) {
  ScalarVisitor v;
  if (!ParseScalar(data_, size_, off_, v) || v.kind != ScalarVisitor::Integer || v.unsignedTooBig)
    return false;
  out = v.integer;
  return true;
}

bool Reader::Int32(int32_t& out) {
  int64_t i = 0;
  if (!Int(i) || i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(i);
  return true;
}

bool Reader::Double(double& out) {
  ScalarVisitor v;
  if (!ParseScalar(data_, size_, off_, v)) return false;
  // Integers count too, because the packer may shorten a whole-valued number: 2.0 can arrive as
  // the integer 2.
  if (v.kind == ScalarVisitor::Float)
    out = v.real;
  else if (v.kind == ScalarVisitor::Integer && !v.unsignedTooBig)
    out = static_cast<double>(v.integer);
  else
    return false;
  // out is already assigned here, so callers may rely on it only when the result is true.
  return std::isfinite(out);
}

bool Reader::Str(std::string& out, uint32_t maxSize) {
  ScalarVisitor v;
  if (!ParseScalar(data_, size_, off_, v) || v.kind != ScalarVisitor::String || v.strSize > maxSize)
    return false;
  out.assign(v.str, v.strSize);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reader: values

namespace {

// What the outermost object has to be. It also settles what an outer array means: a list of values
// for List, a string array for Value.
enum class Top { Value, List, Table };

// Checks one value (or list, or table) against the grammar and the limits; with Build, also makes it.
template <bool Build>
class ValueVisitor {
 public:
  // bytesLeft is what remains of the input where the object starts, the ceiling for the counts
  // that arrays and maps announce.
  ValueVisitor(const Limits& limits, Top top, size_t bytesLeft)
      : limits_(limits), top_(top), bytesLeft_(bytesLeft) {}

  NetValue result;
  NetValues list;
  NetTable table;

  bool visit_nil() { return Scalar(NetValue()); }
  bool visit_boolean(bool v) { return Scalar(NetValue(v)); }
  bool visit_positive_integer(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    return Scalar(NetValue(static_cast<int32_t>(v)));
  }
  bool visit_negative_integer(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return false;
    return Scalar(NetValue(static_cast<int32_t>(v)));
  }
  bool visit_float32(float v) { return Finite(v) && Scalar(NetValue(v)); }
  bool visit_float64(double) { return false; }
  bool visit_bin(const char*, uint32_t) { return false; }
  bool visit_str(const char* v, uint32_t size) {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      // The same callback delivers keys and values; inKey tells them apart, and a key has the
      // shorter limit, maxName.
      if (f.kind == Frame::Table && f.inKey) {
        if (size > limits_.maxName) return false;
        if constexpr (Build) f.key.assign(v, size);
        f.hasKey = true;
        return true;
      }
      if (f.kind == Frame::Strings) {
        if (size > limits_.maxString) return false;
        if constexpr (Build) f.strings.emplace_back(v, size);
        return true;
      }
    }
    if (size > limits_.maxString) return false;
    if constexpr (Build)
      return Scalar(NetValue(std::string(v, size)));
    else
      return Scalar(NetValue());
  }
  bool visit_ext(const char* v, uint32_t size) {
    if (size < 1) return false;
    // msgpack hands over the ext type as the first byte of the data and counts it in size, so the
    // payload starts one byte in and n is its length.
    const auto* d = reinterpret_cast<const uint8_t*>(v) + 1;
    uint32_t n = size - 1;
    switch (static_cast<int8_t>(v[0])) {
      case kExtByte:
        return n == 1 && Scalar(NetValue(d[0]));
      case kExtVector3: {
        if (n != 12) return false;
        Vector3 r(GetF32(d), GetF32(d + 4), GetF32(d + 8));
        return Finite(r.x) && Finite(r.y) && Finite(r.z) && Scalar(NetValue(r));
      }
      case kExtQuaternion: {
        if (n != 16) return false;
        // x, y, z, w on the wire but w first in the constructor, hence offset 12 leading.
        Quaternion q(GetF32(d + 12), GetF32(d), GetF32(d + 4), GetF32(d + 8));
        return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w) && Scalar(NetValue(q));
      }
      case kExtVector3Compact: {
        if (n != 8) return false;
        uint64_t bits = uint64_t(GetU32(d)) | (uint64_t(GetU32(d + 4)) << 32);
        // Needs no finiteness check: every 21-bit integer divided by 512 is finite.
        return Scalar(NetValue(UnpackCompactVector(bits)));
      }
      case kExtQuaternionCompact:
        return n == 4 && Scalar(NetValue(UnpackCompactQuaternion(GetU32(d))));
      case kExtPlayer:
        return n == 4 && Scalar(NetValue(NetPlayerRef{static_cast<int32_t>(GetU32(d))}));
      case kExtIntArray: {
        if (n % 4 != 0 || n / 4 > limits_.maxArray) return false;
        if constexpr (Build) {
          std::vector<int32_t> a(n / 4);
          for (uint32_t i = 0; i < n / 4; ++i) a[i] = static_cast<int32_t>(GetU32(d + 4 * i));
          return Scalar(NetValue(std::move(a)));
        } else {
          return Scalar(NetValue());
        }
      }
      default:
        return false;
    }
  }

  bool start_array(uint32_t n) {
    // An element takes at least one byte, so a count above the bytes left cannot be true. A header
    // claiming 4000 elements in a 10-byte message is refused before anything is stored.
    if (n > limits_.maxArray || n > bytesLeft_) return false;
    if (stack_.empty()) {
      if (top_ == Top::Table) return false;
      stack_.push_back(Frame{top_ == Top::List ? Frame::List : Frame::Strings});
      return true;
    }
    Frame& parent = stack_.back();
    // Arrays inside a list or a table are string arrays, and those hold nothing but strings; a
    // container as a key is refused as well.
    if (parent.kind == Frame::Strings || (parent.kind == Frame::Table && parent.inKey)) return false;
    stack_.push_back(Frame{Frame::Strings});
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() { return true; }
  bool end_array() {
    // The frame must be off the stack before Scalar runs, because Scalar hands the finished array
    // to whatever is then on top, its parent.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.kind == Frame::List) {
      if constexpr (Build) list = std::move(f.list);
      done_ = true;
      return true;
    }
    if constexpr (Build)
      return Scalar(NetValue(std::move(f.strings)));
    else
      return Scalar(NetValue());
  }

  bool start_map(uint32_t n) {
    if (n > limits_.maxTable || n > bytesLeft_) return false;
    if (stack_.empty()) {
      if (top_ == Top::List) return false;
    } else {
      Frame& parent = stack_.back();
      if (parent.kind == Frame::Strings || (parent.kind == Frame::Table && parent.inKey)) return false;
    }
    // The outermost table counts as the first level, so with a maxDepth of 4 a fifth nested table
    // is refused. end_map takes the level back, and tables side by side do not add up.
    if (++depth_ > limits_.maxDepth) return false;
    stack_.push_back(Frame{Frame::Table});
    return true;
  }
  bool start_map_key() {
    stack_.back().inKey = true;
    stack_.back().hasKey = false;
    return true;
  }
  bool end_map_key() {
    stack_.back().inKey = false;
    return stack_.back().hasKey;
  }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    --depth_;
    // Only a table asked for as such ends here; a nested one, or one read as a plain value, goes
    // on through Scalar.
    if (stack_.empty() && top_ == Top::Table) {
      if constexpr (Build) table = std::move(f.table);
      done_ = true;
      return true;
    }
    if constexpr (Build)
      return Scalar(NetValue(std::move(f.table)));
    else
      return Scalar(NetValue());
  }

  void parse_error(size_t, size_t) {}
  void insufficient_bytes(size_t, size_t) {}
  bool referenced() const { return false; }
  void set_referenced(bool) {}

  bool done() const { return done_; }

 private:
  // One container still being read. kind decides which of the members are in use; the back of
  // stack_ is the innermost container.
  struct Frame {
    enum Kind { List, Strings, Table } kind;
    NetValues list;
    std::vector<std::string> strings;
    NetTable table;
    std::string key;
    bool inKey = false;
    bool hasKey = false;
  };

  // Every finished value ends up here, nested tables and string arrays included: it becomes the
  // result when no container is open, else it joins the innermost one. Without Build the value is
  // a mere placeholder, and only the checks matter.
  bool Scalar(NetValue v) {
    if (stack_.empty()) {
      if (top_ != Top::Value) return false;
      if constexpr (Build) result = std::move(v);
      done_ = true;
      return true;
    }
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Strings:
        return false;  // strings are taken in visit_str
      case Frame::List:
        if constexpr (Build) f.list.push_back(std::move(v));
        return true;
      case Frame::Table:
        // A value arriving while a key is expected means a key that is not text.
        if (f.inKey) return false;
        if constexpr (Build) f.table.Set(std::move(f.key), std::move(v));
        return true;
    }
    return false;
  }

  const Limits& limits_;
  Top top_;
  size_t bytesLeft_;
  std::vector<Frame> stack_;
  uint32_t depth_ = 0;
  // Set once the outermost object is complete; ParseValue demands it on top of the parser's own
  // success.
  bool done_ = false;
};

template <bool Build>
bool ParseValue(const uint8_t* data, size_t size, size_t& off, ValueVisitor<Build>& v) {
  // Like ParseScalar, moves off only after full success, so a refused object leaves the reader at
  // its start.
  if (off >= size) return false;
  size_t o = off;
  if (!msgpack::parse(reinterpret_cast<const char*>(data), size, o, v) || !v.done()) return false;
  off = o;
  return true;
}

}  // namespace

bool Reader::Value(NetValue& out) {
  ValueVisitor<true> v(limits_, Top::Value, size_ - off_);
  if (!ParseValue(data_, size_, off_, v)) return false;
  out = std::move(v.result);
  return true;
}

bool Reader::Table(NetTable& out) {
  ValueVisitor<true> v(limits_, Top::Table, size_ - off_);
  if (!ParseValue(data_, size_, off_, v)) return false;
  out = std::move(v.table);
  return true;
}

bool Reader::List(NetValues& out) {
  ValueVisitor<true> v(limits_, Top::List, size_ - off_);
  if (!ParseValue(data_, size_, off_, v)) return false;
  out = std::move(v.list);
  return true;
}

// Reads any value first and then looks at its type, since an array outside a list always comes out
// as a string array.
bool Reader::Strings(std::vector<std::string>& out) {
  NetValue value;
  size_t saved = off_;
  if (!Value(value)) return false;
  auto* strings = value.get_if<std::vector<std::string>>();
  if (!strings) {
    // Value has already moved past the object, so the offset is put back for the caller to read it
    // as something else.
    off_ = saved;
    return false;
  }
  out = std::move(*strings);
  return true;
}

// Applies the same grammar and limits as Table and moves past the object, but stores no keys or
// values.
bool Reader::SkipTable() {
  ValueVisitor<false> v(limits_, Top::Table, size_ - off_);
  return ParseValue(data_, size_, off_, v);
}

bool Reader::SkipList() {
  ValueVisitor<false> v(limits_, Top::List, size_ - off_);
  return ParseValue(data_, size_, off_, v);
}

}  // namespace vekt::net
