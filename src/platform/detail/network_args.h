// The argument conversions of the networking seam (NetArg, NetArgs) and the template members of
// NetworkView and NetStream. Included at the end of platform/network.h; include that header, not
// this one.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/network.h"

namespace vekt {

// The primary template refuses every type that is not a network value type.
template <class T, class>
struct NetArg {
  // The condition depends on T, so it fails only when this template is instantiated for an
  // unsupported type, not when the header is merely included.
  static_assert(sizeof(T) == 0,
                "not a network value type: use bool, uint8_t, int32_t, float, std::string, Vector3, "
                "Quaternion, std::vector<int32_t>, std::vector<std::string>, NetTable, NetPlayer, an enum "
                "or NetValue");
};

namespace detail {
template <class T, NetType K>
struct SimpleArg {
  static constexpr NetType kType = K;
  static NetValue To(const T& v) { return NetValue(v); }
  // Matches the stored type exactly, with no numeric conversion: an int32_t value read as a float
  // answers false and leaves `out` untouched.
  static bool From(const NetValue& v, const NetResolver&, T& out) {
    const T* p = v.get_if<T>();
    if (!p) return false;
    out = *p;
    return true;
  }
};
}  // namespace detail

template <>
struct NetArg<bool> : detail::SimpleArg<bool, NetType::Bool> {};
template <>
struct NetArg<uint8_t> : detail::SimpleArg<uint8_t, NetType::Byte> {};
template <>
struct NetArg<int32_t> : detail::SimpleArg<int32_t, NetType::Int> {};
template <>
struct NetArg<float> : detail::SimpleArg<float, NetType::Float> {};
template <>
struct NetArg<std::string> : detail::SimpleArg<std::string, NetType::String> {};
template <>
struct NetArg<Vector3> : detail::SimpleArg<Vector3, NetType::Vector3> {};
template <>
struct NetArg<Quaternion> : detail::SimpleArg<Quaternion, NetType::Quaternion> {};
template <>
struct NetArg<std::vector<int32_t>> : detail::SimpleArg<std::vector<int32_t>, NetType::IntArray> {};
template <>
struct NetArg<std::vector<std::string>> : detail::SimpleArg<std::vector<std::string>, NetType::StringArray> {
};
template <>
struct NetArg<NetTable> : detail::SimpleArg<NetTable, NetType::Table> {};
// Has only To: C strings and string views can be sent, but a handler parameter or ReceiveNext has
// to use std::string.
template <>
struct NetArg<const char*> {
  static constexpr NetType kType = NetType::String;
  static NetValue To(const char* v) { return NetValue(v); }
};
// Needed for string literals: NetArgs takes `const A&`, so "abc" deduces A as char[4], which
// decays to char* rather than const char*.
template <>
struct NetArg<char*> : NetArg<const char*> {};
template <>
struct NetArg<std::string_view> {
  static constexpr NetType kType = NetType::String;
  static NetValue To(std::string_view v) { return NetValue(v); }
};
// Enums travel as int32_t. From casts back without checking that the number names a member, so
// receivers must expect other values.
template <class E>
struct NetArg<E, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr NetType kType = NetType::Int;
  static NetValue To(E v) { return NetValue(static_cast<int32_t>(v)); }
  static bool From(const NetValue& v, const detail::NetResolver&, E& out) {
    const int32_t* p = v.get_if<int32_t>();
    if (!p) return false;
    out = static_cast<E>(*p);
    return true;
  }
};
// Only the actor number travels; the receiving side looks the player up through its resolver. From
// fails on a wrong value type, not on the outcome of that lookup.
template <>
struct NetArg<NetPlayer> {
  static constexpr NetType kType = NetType::Player;
  static NetValue To(const NetPlayer& p) { return NetValue(NetPlayerRef{p.ActorNumber()}); }
  static bool From(const NetValue& v, const detail::NetResolver& r, NetPlayer& out) {
    const NetPlayerRef* p = v.get_if<NetPlayerRef>();
    if (!p) return false;
    out = r.PlayerByActor(p->actorNumber);
    return true;
  }
};
// Passes a value through unconverted, so From accepts whatever type arrives.
template <>
struct NetArg<NetValue> {
  static constexpr NetType kType = NetType::None;
  static NetValue To(const NetValue& v) { return v; }
  static bool From(const NetValue& v, const detail::NetResolver&, NetValue& out) {
    out = v;
    return true;
  }
};

template <class... A>
NetValues NetArgs(const A&... args) {
  return NetValues{NetArg<std::decay_t<A>>::To(args)...};
}

// ---------------------------------------------------------------------------------------------
// NetworkView templates

namespace detail {
// Peels parameters off the front until one is left, and decays it so that `const NetMessageInfo&`
// counts too. An empty list is false.
template <class... A>
struct LastIsInfo : std::false_type {};
template <class A>
struct LastIsInfo<A> : std::is_same<std::decay_t<A>, NetMessageInfo> {};
template <class A, class B, class... R>
struct LastIsInfo<A, B, R...> : LastIsInfo<B, R...> {};
}  // namespace detail

template <class C, class... A>
void NetworkView::RegisterRpc(std::string name, C* self, void (C::*method)(A...)) {
  static_assert(std::is_base_of_v<Component, C>, "remote calls are received by components");
  constexpr bool withInfo = detail::LastIsInfo<A...>::value;
  // The number of parameters filled from the message. For (int32_t, const NetMessageInfo&) it is 2
  // - 1 = 1.
  constexpr size_t n = sizeof...(A) - (withInfo ? 1 : 0);
  using Tuple = std::tuple<std::decay_t<A>...>;
  // The index sequence 0..n-1 lets AddHandler deduce I..., which leaves a trailing NetMessageInfo
  // out of the declared parameter types.
  AddHandler<C, decltype(method), Tuple, withInfo>(std::move(name), self, method,
                                                   std::make_index_sequence<n>{});
}

template <class C, class M, class Tuple, bool WithInfo, size_t... I>
void NetworkView::AddHandler(std::string name, C* self, M method, std::index_sequence<I...>) {
  Handler h;
  h.name = std::move(name);
  h.owner = Ref<Component>(self);
  h.params = {NetArg<std::tuple_element_t<I, Tuple>>::kType...};
  // Captures `self` as a raw pointer and indexes `values` unchecked: before calling, `owner` must
  // be found alive and `values` must hold at least as many entries as `params`.
  h.invoke = [self, method](const NetValues& values, const NetMessageInfo& info, const detail::NetResolver& r,
                            size_t& bad) -> bool {
    // Holds decayed copies, so parameters taken by reference bind to these elements and are valid
    // only during the call.
    std::tuple<std::tuple_element_t<I, Tuple>...> args;
    // Conversion runs left to right and stops at the first failure: if the second of three
    // arguments does not fit, `bad` is 1, the third is not tried and the method is not called.
    bool ok = true;
    ((ok = ok && (NetArg<std::tuple_element_t<I, Tuple>>::From(values[I], r, std::get<I>(args)) ||
                  ((bad = I), false))),
     ...);
    if (!ok) return false;
    if constexpr (WithInfo)
      (self->*method)(std::get<I>(args)..., info);
    else
      (self->*method)(std::get<I>(args)...);
    return true;
  };
  handlers_.push_back(std::move(h));
}

template <class T>
T NetStream::ReceiveNext() {
  using D = std::decay_t<T>;
  // The reads below rely on Fail not returning, since values_[next_] would otherwise be out of
  // range.
  if (writing_ || next_ >= values_.size()) Fail(NetArg<D>::kType);
  D out{};
  if (!NetArg<D>::From(values_[next_], resolver_ ? *resolver_ : noPlayers_, out)) Fail(NetArg<D>::kType);
  // Advances only after a successful conversion, so successive calls must ask for types in the
  // order they were written.
  ++next_;
  return out;
}

}  // namespace vekt
