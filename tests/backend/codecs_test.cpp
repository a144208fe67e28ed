// The decoders of outside input (form bodies, numbers, UTF-8, owned-item JSON, the record), the
// token helpers and the login rate limiter.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "backend.h"
#include "forms.h"
#include "rate_limit.h"
#include "records.h"
#include "social_check.h"
#include "tokens.h"

namespace vekt::backend {
namespace {

using FieldList = std::vector<std::pair<std::string, std::string>>;

TEST(FormDecoder, DecodesFieldsInOrder) {
  struct Case {
    std::string body;
    FieldList fields;
  };
  // A piece is split at its first "=", so "k=a=b" keeps "a=b" as its value. Empty pieces between
  // "&" are dropped, but "=v" stays as a field with an empty name, and a repeated name is kept
  // twice. "+" becomes a space while "%2B" becomes a plus. The value with a NUL needs its explicit
  // length 3, or the string would end at the first byte.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"name=%F0%9F%8E%AE+x%2By", {{"name", "\xF0\x9F\x8E\xAE x+y"}}},
      {"a&b=", {{"a", ""}, {"b", ""}}},
      {"=v", {{"", "v"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"n=%00%27%3B", {{"n", std::string("\0';", 3)}}},
      {"x=1&x=2", {{"x", "1"}, {"x", "2"}}},
  };
  for (const Case& c : cases) {
    const FormResult result = DecodeForm(c.body);
    // ASSERT rather than EXPECT, because the next line dereferences the form.
    ASSERT_TRUE(result.form) << c.body << ": " << result.error;
    EXPECT_EQ(result.form->fields, c.fields) << c.body;
  }
}

TEST(FormDecoder, RefusesBadEscapesAndOverruns) {
  const FormLimits limits{.max_fields = 3, .max_name_bytes = 4, .max_value_bytes = 5};
  // The first four bodies have escapes that are cut short or not hex, one of them in a name. The
  // others pass one limit each: four fields against 3, a five-byte name against 4, and six-byte
  // values against 5. The last value is too long even once its escapes are decoded to "123456".
  const std::string bodies[] = {
      "a=%", "a=%4", "a=%zz", "%G1=1", "a=1&b=2&c=3&d=4", "names=1", "a=123456", "a=%31%32%33%34%35%36"};
  for (const std::string& body : bodies) {
    const FormResult result = DecodeForm(body, limits);
    EXPECT_FALSE(result.form) << body;
    EXPECT_FALSE(result.error.empty()) << body;
  }
  EXPECT_TRUE(DecodeForm("a=12345&b=%31", limits).form);  // exactly at the limits
}

TEST(FormDecoder, ReadsWhatTheEncoderWrites) {
  // The length 13 takes the value past its NUL: ten ASCII characters, the NUL and the first two
  // bytes of the four-byte sequence. The round trip therefore has to hold for raw bytes, not just
  // valid text. The nameless empty field survives only if its "=" is written, because the decoder
  // drops empty pieces.
  const FieldList fields = {
      {"ownedGuns", R"([{"GunId":1}])"}, {"name", std::string("a b&c=d+e%\0\xF0\x9F\x8E\xAE", 13)}, {"", ""}};
  // The encoder writes a space as "%20", though the decoder takes "+" as well.
  EXPECT_EQ(EncodeForm({{"k", "a b&c"}}), "k=a%20b%26c");
  const FormResult decoded = DecodeForm(EncodeForm(fields));
  ASSERT_TRUE(decoded.form) << decoded.error;
  EXPECT_EQ(decoded.form->fields, fields);
}

TEST(FormValues, Utf8Validation) {
  // The refused sequences sit right beside allowed ones: ED A0 80 would be U+D800, the first
  // surrogate, and F4 90 80 80 would be U+110000, one past the last code point. E0 80 AF spells
  // 0x2F in three bytes where one is enough.
  const std::pair<std::string, bool> cases[] = {
      {"plain ascii", true},
      {"\xC3\xA6\xC3\xB8", true},   // 2-byte
      {"\xE2\x82\xAC", true},       // 3-byte
      {"\xF0\x9D\x84\x9E", true},   // 4-byte (U+1D11E)
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // lone continuation
      {"\xF0\x9F\x8E", false},      // 4-byte cut short
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(IsValidUtf8(text), valid) << ::testing::PrintToString(text);
}

TEST(FormValues, Int32Parsing) {
  // The whole text must be the number: leading zeros and "-0" pass, but a plus sign, blanks, a
  // fraction or a hex prefix do not. Both ends of the range are tried together with the value one
  // beyond. The minimum is written as a subtraction because 2147483648 does not fit an int.
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInt32(text), value) << "\"" << text << "\"";
}

// One gun in canonical form, used both as expected output and as the text the refusal cases
// damage. Key spellings are matched literally, so they have to stay exactly as they are.
constexpr const char* kGun =
    R"({"GunId":7,"Permanant":false,"SuscriptionStartDateTime":"12/01/2026 10:00:00","Skin":[{"GunId":1,"Permanant":true,"SuscriptionStartDateTime":""}],"Attachments":{"mag":[],"Scope":[{"GunId":2,"Permanant":false,"SuscriptionStartDateTime":"0"}],"Silencer":[],"Body":[]}})";

TEST(OwnedItems, CanonicalFormKeepsOrderOfRecordsAndKeys) {
  // Keys shuffled and spaced: the stored form has the record's key order and no white space.
  const std::string shuffled =
      R"([ {"Attachments":{"Body":[],"Silencer":[],"Scope":[{"SuscriptionStartDateTime":"0","GunId":2,"Permanant":false}],"mag":[]},
           "Skin":[{"Permanant":true,"GunId":1,"SuscriptionStartDateTime":""}],
           "SuscriptionStartDateTime":"12/01/2026 10:00:00","Permanant":false,"GunId":7},
         {"GunId":3,"Permanant":true,"SuscriptionStartDateTime":"","Skin":[],"Attachments":{"mag":[],"Scope":[],"Silencer":[],"Body":[]}} ])";
  // Keys are reordered within each object, but the list keeps its own order: gun 7 still comes
  // before gun 3.
  const JsonCheck check = CanonicalJsonField(ProfileField::ownedGuns, shuffled);
  ASSERT_TRUE(check.canonical) << check.error;
  EXPECT_EQ(
      *check.canonical,
      std::string("[") + kGun +
          R"(,{"GunId":3,"Permanant":true,"SuscriptionStartDateTime":"","Skin":[],"Attachments":{"mag":[],"Scope":[],"Silencer":[],"Body":[]}}])");
  EXPECT_EQ(*CanonicalJsonField(ProfileField::ownedGuns, "[]").canonical, "[]");

  const JsonCheck characters = CanonicalJsonField(
      ProfileField::boughtCharacter,
      R"([{"Selected":true,"CharacterId":2,"Level":3,"TotalExperince":400,"Permanant":false,"SuscriptionStartDateTime":"x"}])");
  ASSERT_TRUE(characters.canonical) << characters.error;
}

TEST(OwnedItems, RefusesWrongShapesAndNamesThePlace) {
  const std::string gun = kGun;
  // Replaces the first occurrence only. "Permanant":false also appears in the scope, and the first
  // one is the gun's own. If `from` is not in the text, replace throws out_of_range, so a change
  // to kGun has to be carried into the cases below.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = "[" + gun + "]";
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string where;
  };
  // Each case names a part of the error that must appear, mostly the path to the bad value, so a
  // refusal for another reason fails the test. 2147483648 is one past the int32 range. The
  // repeated GunId needs a check of its own, as the JSON library would otherwise keep just one of
  // the two values. In the Attachments case the added "x" key takes over the old object, which
  // keeps the braces balanced.
  const Case cases[] = {
      {"not json", "not valid JSON"},
      {"{}", "ownedGuns: expected a list"},
      {"[1]", "ownedGuns[0]: expected an object"},
      {"[" + gun + ",null]", "ownedGuns[1]"},
      {with("\"GunId\":7", "\"GunId\":\"7\""), "ownedGuns[0].GunId"},
      {with("\"GunId\":7", "\"GunId\":7.5"), "ownedGuns[0].GunId"},
      {with("\"GunId\":7", "\"GunId\":2147483648"), "ownedGuns[0].GunId"},
      {with("\"Permanant\":false", "\"Permanant\":0"), "ownedGuns[0].Permanant"},
      {with("\"Skin\":[", "\"Skin\":[1,"), "ownedGuns[0].Skin[0]"},
      {with("\"Scope\":[{\"GunId\":2", "\"Scope\":[{\"GunId\":null"),
       "ownedGuns[0].Attachments.Scope[0].GunId"},
      {with(",\"Body\":[]", ""), "missing key \"Body\""},
      {with("\"GunId\":7,", ""), "missing key \"GunId\""},
      {with("\"GunId\":7,", "\"GunId\":7,\"Extra\":1,"), "unknown key"},
      {with("\"GunId\":7,", "\"GunId\":7,\"GunId\":8,"), "the key \"GunId\" appears twice"},
      {with("\"Attachments\":{", "\"Attachments\":null,\"x\":{"), "ownedGuns[0].Attachments"},
      {std::string(5000, '[') + std::string(5000, ']'), "nested too deeply"},
  };
  for (const Case& c : cases) {
    const JsonCheck check = CanonicalJsonField(ProfileField::ownedGuns, c.text);
    EXPECT_FALSE(check.canonical) << c.text.substr(0, 80);
    EXPECT_NE(check.error.find(c.where), std::string::npos) << check.error << " (wanted " << c.where << ")";
  }
  // The accepted keys depend on the field: a gun that is valid in ownedGuns is refused as a
  // character.
  EXPECT_FALSE(CanonicalJsonField(ProfileField::boughtCharacter, "[" + gun + "]").canonical);
}

// A file that cannot be opened yields an empty string, which then shows up as a parse error in the
// caller.
std::string DefaultProfileText() {
  std::ifstream in(DefaultContentDir() + "/account/default_profile.json");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProfileRecord, DefaultProfileHasEveryKeyInOrder) {
  const ProfileParse parsed = ProfileFromJson(DefaultProfileText());
  ASSERT_TRUE(parsed.profile) << parsed.error;
  const Profile& p = *parsed.profile;
  EXPECT_GT(p.Int(ProfileField::basicCurrency), 0);
  // List fields are held in the profile as JSON text, so they are parsed before their contents can
  // be checked.
  const auto characters = nlohmann::json::parse(p.Text(ProfileField::boughtCharacter));
  ASSERT_EQ(characters.size(), 1u);
  EXPECT_EQ(characters[0]["CharacterId"], 0);
  EXPECT_EQ(characters[0]["Selected"], true);
  EXPECT_EQ(nlohmann::json::parse(p.Text(ProfileField::ownedGuns)).size(), 1u);

  // The reply's record: exactly the record's keys, in its order.
  const auto record = nlohmann::ordered_json::parse(ProfileToJson(p));
  // The reply was parsed as ordered_json because the plain json type sorts its keys, which would
  // hide a wrong order.
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  std::vector<std::string> expected;
  for (const auto& info : kProfileFields) expected.emplace_back(info.name);
  EXPECT_EQ(keys, expected);
}

TEST(ProfileRecord, RoundTripsAndRefusesIncompleteRecords) {
  Profile p = *ProfileFromJson(DefaultProfileText()).profile;
  // Mixes multi-byte characters, quotes, a backslash, SQL and a newline, so an escape lost in
  // either direction breaks the comparison below.
  p.SetText(ProfileField::name, "\xF0\x9F\x8E\xAE \"Ærø\" \\ Robert'); DROP TABLE accounts;--\n");
  p.SetInt(ProfileField::premiumCurrency, -2147483647 - 1);
  p.SetText(ProfileField::Mails,
            R"([{"mailType":1,"ReciveDate":2,"DateTime":3,"Heading":"h","Subject":"s","Content":"c"}])");
  const ProfileParse back = ProfileFromJson(ProfileToJson(p));
  ASSERT_TRUE(back.profile) << back.error;
  EXPECT_EQ(*back.profile, p);

  // Each damaged copy starts from a fresh dump, so it has one fault only: a key missing, a number
  // sent as text, or a key too many. The first two errors must also name the field.
  auto record = nlohmann::json::parse(ProfileToJson(p));
  record.erase("Rank");
  EXPECT_NE(ProfileFromJson(record.dump()).error.find("Rank"), std::string::npos);
  record = nlohmann::json::parse(ProfileToJson(p));
  record["age"] = "12";
  EXPECT_NE(ProfileFromJson(record.dump()).error.find("age"), std::string::npos);
  record = nlohmann::json::parse(ProfileToJson(p));
  record["surplus"] = 1;
  EXPECT_FALSE(ProfileFromJson(record.dump()).profile);
}

// The reply's text is what the JSON library makes of the envelope and the record, byte for byte:
// texts that need escapes or carry bad UTF-8, the extreme integers, and a stored list that no
// longer parses.
TEST(ProfileRecord, ReplyTextIsTheJsonLibrarysRenderingOfEnvelopeAndRecord) {
  struct Case {
    std::string name;
    std::int32_t currency;
    std::string guns;       // the stored text of a JSON field
    std::string guns_sent;  // how the reply renders it
  };
  // The third name covers control characters, with its NUL added separately because a literal
  // would end there. The fifth has bytes that are not UTF-8. Stored lists that are cut short or
  // not JSON go out as "[]", so the reply as a whole still parses.
  const Case cases[] = {
      {"plain name 1", 0, R"([{"GunId":1,"Selected":true}])", R"([{"GunId":1,"Selected":true}])"},
      {"q\"uote\\back/slash", 2147483647, "[]", "[]"},
      {"tab\tnl\ncr\rbs\bff\fnul" + std::string(1, '\0') + "\x1f del\x7f", -2147483647 - 1, "[]", "[]"},
      {"\xF0\x9F\x8E\xAE \xC3\x86r\xC3\xB8", 7, "[1,2]", "[1,2]"},
      {"bad \xFF\xC3 utf-8", 7, R"([{"GunId":)", "[]"},
      {"", 0, "not json", "[]"},
  };
  const Profile base = *ProfileFromJson(DefaultProfileText()).profile;
  for (const Case& c : cases) {
    Profile p = base;
    p.SetText(ProfileField::name, c.name);
    p.SetInt(ProfileField::basicCurrency, c.currency);
    p.SetText(ProfileField::ownedGuns, c.guns);
    // The expected record is built with the library, field by field in table order. Numbers and
    // texts go in as they are, while list fields are parsed first, so that they appear as lists
    // and not as quoted strings.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
      const auto& info = kProfileFields[i];
      auto& value = record[std::string(info.name)];
      if (info.kind == FieldKind::Int)
        value = p.Int(static_cast<ProfileField>(i));
      else if (info.kind == FieldKind::Text)
        value = p.Text(static_cast<ProfileField>(i));
      else
        value = nlohmann::ordered_json::parse(i == static_cast<std::size_t>(ProfileField::ownedGuns)
                                                  ? c.guns_sent
                                                  : p.Text(static_cast<ProfileField>(i)));
    }
    // Compact output with non-ASCII characters left as they are. The replace handler puts U+FFFD
    // for bad UTF-8, where the default handler would throw.
    const auto dump = [](const nlohmann::ordered_json& value) {
      return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    EXPECT_EQ(ProfileToJson(p), dump(record)) << c.name;

    // The sign of the currency serves only to try both outcomes: the minimum integer gives
    // "ERROR", the other cases "SUCCESS". The stored list is reused as dev_message, where it must
    // come out as an escaped string, while the payload is JSON text that goes in unquoted.
    const bool success = c.currency >= 0;
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["type"] = success ? "SUCCESS" : "ERROR";
    envelope["code"] = c.currency;
    envelope["message"] = c.name;
    envelope["dev_message"] = c.guns;
    envelope["payload"] = record;
    EXPECT_EQ(EnvelopeJson(success, c.currency, c.name, c.guns, ProfileToJson(p)), dump(envelope)) << c.name;
  }
}

TEST(SocialCheckReply, ReadsOnlyANonEmptyTextId) {
  // The same digits are accepted as text and refused as a number. An id of 257 characters is too
  // long, and a body without its closing brace is refused although the id in it is complete.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"id":"100000000000001"})", "100000000000001"},
      {R"({"id":"fb-1","name":"x"})", "fb-1"},
      {R"({"id":""})", std::nullopt},
      {R"({"id":100000000000001})", std::nullopt},
      {R"({"error":"The access token is not valid."})", std::nullopt},
      {R"(["id","fb-1"])", std::nullopt},
      {"{\"id\":\"" + std::string(257, 'x') + "\"}", std::nullopt},
      {R"({"id":"fb-1")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, id] : cases) EXPECT_EQ(ParseSocialCheckReply(body), id) << body;
}

TEST(Tokens, FreshHexTokensStoredAsTheirHash) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto token = NewToken();
    ASSERT_TRUE(token);
    EXPECT_TRUE(LooksLikeToken(*token)) << *token;
    // insert reports false for a value already in the set, so a repeated token fails here.
    EXPECT_TRUE(seen.insert(*token).second);
  }
  // The well-known SHA-256 digest of "abc" in lower-case hex, which fixes the stored form: another
  // hash or letter case would no longer match tokens already in a database.
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A token is 64 lower-case hex characters. The three refusals are one character too few, upper
  // case, and the right length with a quote at the end.
  EXPECT_FALSE(LooksLikeToken(std::string(63, 'a')));
  EXPECT_FALSE(LooksLikeToken(std::string(64, 'A')));
  EXPECT_FALSE(LooksLikeToken(std::string(63, 'a') + "'"));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  // Different lengths compare as unequal, even when one text begins with the other.
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
}

TEST(LoginRateLimit, BurstThenSteadyRatePerAddress) {
  // Six a minute gives back one attempt every 10 s, and a full bucket holds three. Times are
  // passed in as seconds, so the test needs no waiting: three calls at 100 empty the bucket, at
  // 109 it holds 0.9 of an attempt, and at 110 exactly one.
  RateLimiter limiter(RateLimit{.per_minute = 6, .burst = 3}, /*max_addresses=*/2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("10.0.0.1", 100)) << i;
  EXPECT_FALSE(limiter.Allow("10.0.0.1", 100));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("10.0.0.2", 100)) << i;  // a bucket of its own
  EXPECT_FALSE(limiter.Allow("10.0.0.1", 109));  // 9 s: not yet one attempt back (one per 10 s)
  EXPECT_TRUE(limiter.Allow("10.0.0.1", 110));
  // The table stays bounded: a third address waits until a bucket has refilled and can go.
  EXPECT_FALSE(limiter.Allow("10.0.0.3", 110));
  // By now the other two buckets have had 90 s, more than the 30 s a refill from empty takes. A
  // full bucket is no different from a new one, so dropping it gives nobody extra attempts.
  EXPECT_TRUE(limiter.Allow("10.0.0.3", 200));

  // A rate below one a minute still lets one attempt through, then one per refill.
  RateLimiter slow(RateLimit{.per_minute = 0.5, .burst = 0.5});
  // A burst of 0.5 taken literally would never reach a whole attempt, so the bucket must hold at
  // least one. At 0.5 a minute, 60 s bring back half an attempt and 120 s a whole one.
  EXPECT_TRUE(slow.Allow("10.0.0.4", 0));
  EXPECT_FALSE(slow.Allow("10.0.0.4", 60));
  EXPECT_TRUE(slow.Allow("10.0.0.4", 120));
}

}  // namespace
}  // namespace vekt::backend
