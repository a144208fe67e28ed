// The wire format of network values: every type survives a round trip, the compact stream forms stay
// within their precision, and the reader refuses what no writer produces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/codec.h"
#include "net/protocol.h"

namespace vekt::net {
namespace {

// Encodes network values and messages to bytes and decodes them again, checking that what was
// written comes back and that malformed bytes are refused. The value tests go through RoundTrip,
// which writes one value, reads it back under default Limits and also expects the reader to be at
// the end, so a decode that leaves bytes over fails too. The refusal test feeds hand-written bytes
// to both Reader.Value and SkipList. The message tests encode a whole message, then cut it short
// or lengthen it to show that a partial or padded one does not decode.
NetValue RoundTrip(const NetValue& v, bool compact = false) {
  Bytes b;
  Writer(b).Value(v, compact);
  Limits limits;
  Reader r(b.data(), b.size(), limits);
  NetValue out;
  EXPECT_TRUE(r.Value(out)) << v.ToString();
  EXPECT_TRUE(r.AtEnd()) << v.ToString();
  return out;
}

TEST(NetCodec, EveryValueTypeRoundTripsExactly) {
  NetTable nested{{"direction", NetValue(Vector3(0, -1, 0.5f))}, {"explosion", NetValue(true)}};
  const NetValue cases[] = {
      NetValue(),
      NetValue(true),
      NetValue(false),
      NetValue(uint8_t{106}),
      NetValue(int32_t{0}),
      NetValue(int32_t{-1}),
      NetValue(std::numeric_limits<int32_t>::max()),
      NetValue(std::numeric_limits<int32_t>::min()),
      NetValue(3.25f),
      NetValue(""),
      NetValue("[PUBLIC] Al42"),
      NetValue(Vector3(1.5f, -2000.25f, 1e6f)),
      NetValue(Quaternion(0.5f, -0.5f, 0.5f, -0.5f)),
      NetValue(std::vector<int32_t>{}),
      NetValue(std::vector<int32_t>{1, -2, 100000}),
      NetValue(std::vector<std::string>{}),
      NetValue(std::vector<std::string>{"a", "", "Team1"}),
      NetValue(NetTable{}),
      NetValue(NetTable{{"killer", NetValue("Ann")}, {"gunid", NetValue(22)}, {"inner", NetValue(nested)}}),
      NetValue(NetPlayerRef{7}),
  };
  for (const NetValue& v : cases) {
    NetValue back = RoundTrip(v);
    EXPECT_EQ(back, v) << v.ToString() << " came back as " << back.ToString();
    // The type is compared on its own, so a value that changes type on the way is reported
    // whatever operator== makes of the pair.
    EXPECT_EQ(back.type(), v.type()) << v.ToString();
  }
}

// The number 5 fits both types, so its size cannot tell the reader which one was written; the
// encoding has to carry the type.
TEST(NetCodec, ByteAndInt32StayDistinctTypes) {
  EXPECT_EQ(RoundTrip(NetValue(uint8_t{5})).type(), NetType::Byte);
  EXPECT_EQ(RoundTrip(NetValue(int32_t{5})).type(), NetType::Int);
  // An empty int32 array is not mistaken for an empty string array.
  EXPECT_EQ(RoundTrip(NetValue(std::vector<int32_t>{})).type(), NetType::IntArray);
  EXPECT_EQ(RoundTrip(NetValue(std::vector<std::string>{})).type(), NetType::StringArray);
}

TEST(NetCodec, CompactFormsKeepStreamPrecision) {
  const Vector3 points[] = {{0, 0, 0}, {1000.123f, 57.5f, -999.99f}, {-2047.5f, 2047.5f, 0.001f}};
  for (const Vector3& p : points) {
    // RoundTrip returns a temporary and get_if points into it, so the vector is copied out within
    // the same statement; keeping the pointer would leave it dangling.
    Vector3 back = *RoundTrip(NetValue(p), true).get_if<Vector3>();
    EXPECT_NEAR(back.x, p.x, 1.0 / 1024) << math::ToString(p);
    EXPECT_NEAR(back.y, p.y, 1.0 / 1024) << math::ToString(p);
    EXPECT_NEAR(back.z, p.z, 1.0 / 1024) << math::ToString(p);
  }
  // Out of the compact range the exact form is used.
  Vector3 far(5000.5f, 1, 2);
  // Exact equality instead of the 1/1024 tolerance: x = 5000.5 must come back unrounded even
  // though compact was asked for.
  EXPECT_EQ(*RoundTrip(NetValue(far), true).get_if<Vector3>(), far);

  const Quaternion rotations[] = {math::Identity(), math::Euler(10, 250, -30), math::Euler(89, 0, 179),
                                  Quaternion(-1, 0, 0, 0)};
  for (const Quaternion& q : rotations) {
    Quaternion back = *RoundTrip(NetValue(q), true).get_if<Quaternion>();
    // Compared by angle and not by component, because a quaternion and its negation describe the
    // same rotation.
    EXPECT_LT(math::Angle(back, q), 0.3f);
  }
  // A degenerate quaternion becomes the identity rather than NaNs.
  Quaternion zero = *RoundTrip(NetValue(Quaternion(0, 0, 0, 0)), true).get_if<Quaternion>();
  // A NaN angle would fail here as well, since no comparison with NaN holds.
  EXPECT_LT(math::Angle(zero, math::Identity()), 0.3f);
}

TEST(NetCodec, ReaderRefusesWhatNoWriterProduces) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The float 0x7fc00000, a quiet NaN, with its lowest byte first. In nanVector it fills the
  // middle four of the twelve payload bytes, so x and z are plain zeros and y alone is bad.
  const uint8_t nanBits[4] = {0x00, 0x00, 0xc0, 0x7f};
  Bytes nanVector = {0xc7,       12,         kExtVector3, 0, 0, 0, 0, nanBits[0],
                     nanBits[1], nanBits[2], nanBits[3],  0, 0, 0, 0};
  Bytes deep;
  // Each round opens a one-entry map whose key is "k" and whose value is the next map; the nil
  // pushed afterwards closes the innermost. The bytes are complete, which leaves the depth of six
  // as the reason to refuse them.
  for (int i = 0; i < 6; ++i) deep.insert(deep.end(), {0x81, 0xa1, 'k'});
  deep.push_back(0xc0);
  Bytes manyEntries = {0xde, 0x00, 0x41};  // a map of 65 entries
  for (int i = 0; i < 65; ++i)
    manyEntries.insert(manyEntries.end(), {0xa1, static_cast<uint8_t>('A' + i % 26), 0x01});
  // The integer cases sit one step outside the range: 0x80000000 is 2147483648, and the 64-bit one
  // is -2147483649. The overlong array announces 2147483647 elements with no bytes behind them.
  const Case cases[] = {
      {"float64", {0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
      {"bin", {0xc4, 0x01, 0x00}},
      {"unknown ext type", {0xd4, 0x63, 0x00}},
      {"byte ext of two bytes", {0xd5, kExtByte, 0, 0}},
      {"integer above int32", {0xce, 0x80, 0x00, 0x00, 0x00}},
      {"integer below int32", {0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}},
      {"list inside a string array", {0x91, 0x91, 0xa1, 'x'}},
      {"integer inside a string array", {0x92, 0xa1, 'x', 0x01}},
      {"integer key", {0x81, 0x01, 0x01}},
      {"NaN in a vector", nanVector},
      {"tables nested too deep", deep},
      {"more entries than a table may hold", manyEntries},
      {"truncated string", {0xa5, 'a', 'b'}},
      {"array longer than the bytes left", {0xdd, 0x7f, 0xff, 0xff, 0xff}},
      {"reserved byte", {0xc1}},
  };
  Limits limits;
  for (const Case& c : cases) {
    Reader r(c.bytes.data(), c.bytes.size(), limits);
    NetValue v;
    EXPECT_FALSE(r.Value(v)) << c.what;
    // The relay's check (which builds nothing) refuses the same inside an argument list.
    Bytes list = {0x91};
    // The 0x91 announces a list of one element, so the bad bytes become that element and SkipList
    // has to walk into them to refuse.
    list.insert(list.end(), c.bytes.begin(), c.bytes.end());
    Reader skip(list.data(), list.size(), limits);
    EXPECT_FALSE(skip.SkipList()) << c.what;
  }
}

TEST(NetProtocol, MessagesDecodeOnlyWhenWhole) {
  Bytes rpc;
  EncodeRpc(rpc, Route::Others, 0, kRpcBuffered, 100001, "SyncDamage",
            {NetValue(25), NetValue("Ann"), NetValue(Vector3(0, 0, 1)), NetValue(NetPlayerRef{1})});
  Limits limits;
  ClientMessage m;
  std::string error;
  ASSERT_TRUE(DecodeClientMessage(rpc.data(), rpc.size(), limits, m, error)) << error;
  EXPECT_EQ(m.kind, MsgKind::Rpc);
  EXPECT_EQ(m.viewId, 100001);
  EXPECT_EQ(m.name, "SyncDamage");
  EXPECT_EQ(m.flags, kRpcBuffered);

  // Tries each proper prefix of the message, decoding into a separate `part` so that `m` keeps the
  // result of the whole one.
  for (size_t cut = 1; cut < rpc.size(); ++cut) {
    ClientMessage part;
    EXPECT_FALSE(DecodeClientMessage(rpc.data(), cut, limits, part, error)) << "cut at " << cut;
  }
  Bytes longer = rpc;
  longer.push_back(0xc0);
  // This decodes into `m` again, and m.tailOffset is used on `rpc` further down. The two buffers
  // differ just in the added last byte, so the offset fits both.
  EXPECT_FALSE(DecodeClientMessage(longer.data(), longer.size(), limits, m, error));
  EXPECT_NE(error.find("trailing"), std::string::npos) << error;

  // What the relay passes on reads back as the same call, with the stamped sender.
  Bytes forwarded;
  // The relay's path: the bytes from tailOffset on are passed along as they were encoded, behind a
  // new head with sender 4 and time 1500.
  EncodeForward(forwarded, MsgKind::RpcFrom, 4, 1500, rpc.data() + m.tailOffset, rpc.size() - m.tailOffset);
  ServerMessage s;
  ASSERT_TRUE(DecodeServerMessage(forwarded.data(), forwarded.size(), limits, s, error)) << error;
  EXPECT_EQ(s.sender, 4);
  EXPECT_EQ(s.timeMs, 1500u);
  EXPECT_EQ(s.viewId, 100001);
  // Has to stop the test on a mismatch, because values[3] is indexed next.
  ASSERT_EQ(s.values.size(), 4u);
  EXPECT_EQ(s.values[3], NetValue(NetPlayerRef{1}));
}

// The greeting of both revisions reads, features or not; a Redirect reads back whole and names only
// an operation that can be repeated elsewhere.
TEST(NetProtocol, GreetingsOfBothRevisionsAndRedirectsRead) {
  Limits limits;
  std::string error;
  struct Greeting {
    const char* what;
    Bytes bytes;
    bool reads;
    int32_t features;
  };
  Bytes old, withFeatures, negative, twoExtra;
  EncodeHello(old, "Ann", "1.0");
  EncodeHello(withFeatures, "Ann", "1.0", kFeatureFollowsRedirects | kFeatureHandedOver);
  EncodeHello(negative, "Ann", "1.0", -1);
  twoExtra = withFeatures;
  twoExtra.push_back(0x01);
  // The two feature flags together make 3, and a greeting without the field reads as 0. In the
  // refused rows the last column is not checked.
  const Greeting greetings[] = {
      {"revision 0: nick and version only", old, true, 0},
      {"with features", withFeatures, true, 3},
      {"negative features", negative, false, 0},
      {"anything after the features", twoExtra, false, 0},
  };
  for (const Greeting& g : greetings) {
    // A new message for each greeting, so features left from one decode cannot pass for the result
    // of another.
    ClientMessage m;
    EXPECT_EQ(DecodeClientMessage(g.bytes.data(), g.bytes.size(), limits, m, error), g.reads) << g.what;
    if (g.reads) {
      EXPECT_EQ(m.name, "Ann") << g.what;
      EXPECT_EQ(m.text, "1.0") << g.what;
      EXPECT_EQ(m.features, g.features) << g.what;
    }
  }

  Bytes redirect;
  EncodeRedirect(redirect, MsgKind::JoinRandom, "10.0.0.2:7350", "[PUBLIC] An42");
  ServerMessage s;
  ASSERT_TRUE(DecodeServerMessage(redirect.data(), redirect.size(), limits, s, error)) << error;
  EXPECT_EQ(s.operation, MsgKind::JoinRandom);
  EXPECT_EQ(s.address, "10.0.0.2:7350");
  EXPECT_EQ(s.name, "[PUBLIC] An42");
  // These decodes write into `s` too, so the checks on the whole redirect must come before the
  // loop.
  for (size_t cut = 1; cut < redirect.size(); ++cut)
    EXPECT_FALSE(DecodeServerMessage(redirect.data(), cut, limits, s, error)) << "cut at " << cut;
  for (MsgKind op : {MsgKind::LeaveRoom, MsgKind::Rpc, MsgKind::JoinedRoom}) {
    Bytes bad;
    // The encoder takes an operation that the decoder must refuse; address and name are filled in,
    // so the operation is what is being tested.
    EncodeRedirect(bad, op, "10.0.0.2:7350", "r");
    EXPECT_FALSE(DecodeServerMessage(bad.data(), bad.size(), limits, s, error)) << MsgKindName(op);
  }
  Bytes nowhere;
  EncodeRedirect(nowhere, MsgKind::CreateRoom, "", "r");
  EXPECT_FALSE(DecodeServerMessage(nowhere.data(), nowhere.size(), limits, s, error)) << "an empty address";
}

}  // namespace
}  // namespace vekt::net
