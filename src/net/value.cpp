// Names and text forms of network values.
#include <cstdio>
#include <string>

#include "platform/network_value.h"

namespace vekt {

// Gives network types and errors their fixed names and renders a NetValue as readable text. The
// name functions return views of string literals, which stay valid for the whole run, and fall
// back to an "unknown" text for values outside the enum. ToString dispatches on the alternative
// held in `v_` and calls itself for the values inside a table.
std::string_view NetTypeName(NetType type) {
  switch (type) {
    case NetType::None:
      return "none";
    case NetType::Bool:
      return "bool";
    case NetType::Byte:
      return "byte";
    case NetType::Int:
      return "int32";
    case NetType::Float:
      return "float";
    case NetType::String:
      return "string";
    case NetType::Vector3:
      return "3D vector";
    case NetType::Quaternion:
      return "quaternion";
    case NetType::IntArray:
      return "int32 array";
    case NetType::StringArray:
      return "string array";
    case NetType::Table:
      return "key-value table";
    case NetType::Player:
      return "player";
  }
  return "unknown";
}

// RelayMetrics uses these names as the `cause` label of refused operations, so changing a text
// starts a new time series there.
std::string_view NetErrorName(NetError error) {
  switch (error) {
    case NetError::None:
      return "None";
    case NetError::NotConnected:
      return "NotConnected";
    case NetError::NotInRoom:
      return "NotInRoom";
    case NetError::AlreadyInRoom:
      return "AlreadyInRoom";
    case NetError::NotAllowed:
      return "NotAllowed";
    case NetError::InvalidArgument:
      return "InvalidArgument";
    case NetError::RoomExists:
      return "RoomExists";
    case NetError::RoomNotFound:
      return "RoomNotFound";
    case NetError::RoomFull:
      return "RoomFull";
    case NetError::RoomClosed:
      return "RoomClosed";
    case NetError::WrongPassword:
      return "WrongPassword";
    case NetError::NoMatch:
      return "NoMatch";
    case NetError::LimitReached:
      return "LimitReached";
    case NetError::Unreachable:
      return "Unreachable";
  }
  return "Unknown";
}

namespace {
// %g keeps six significant digits and drops trailing zeros: 1.0 gives "1" and 1234567 gives
// "1.23457e+06". Close floats can therefore print alike.
std::string Num(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}
}  // namespace

std::string NetValue::ToString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(uint8_t b) const { return "byte " + std::to_string(b); }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    // The suffix tells a float from an int: 2.0 prints as "2f", the integer 2 as "2".
    std::string operator()(float f) const { return Num(f) + "f"; }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const Vector3& v) const {
      return "(" + Num(v.x) + ", " + Num(v.y) + ", " + Num(v.z) + ")";
    }
    std::string operator()(const Quaternion& q) const {
      return "(" + Num(q.x) + ", " + Num(q.y) + ", " + Num(q.z) + ", " + Num(q.w) + ")";
    }
    std::string operator()(const std::vector<int32_t>& a) const {
      std::string s = "[";
      for (size_t i = 0; i < a.size(); ++i) s += (i ? ", " : "") + std::to_string(a[i]);
      return s + "]";
    }
    std::string operator()(const std::vector<std::string>& a) const {
      std::string s = "[";
      // The separator carries the opening quote of the next item, so a and b become ["a", "b"] and
      // an empty array [].
      for (size_t i = 0; i < a.size(); ++i) s += (i ? ", \"" : "\"") + a[i] + "\"";
      return s + "]";
    }
    std::string operator()(const NetTable& t) const {
      std::string s = "{";
      bool first = true;
      for (const NetEntry& e : t) {
        // Keys are printed bare and entries in the table's own order; a nested table recurses, one
        // call level per depth.
        s += (first ? "" : ", ") + e.key + ": " + e.value.ToString();
        first = false;
      }
      return s + "}";
    }
    std::string operator()(NetPlayerRef p) const { return "player " + std::to_string(p.actorNumber); }
  };
  // std::visit needs an overload for each alternative of `v_`, so a new value type has to be added
  // to Visitor too.
  return std::visit(Visitor{}, v_);
}

}  // namespace vekt
