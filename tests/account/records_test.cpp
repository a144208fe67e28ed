// The profile records as JSON: key order, defaults, tolerance of what a reply may hold.
#include <climits>
#include <fstream>
#include <sstream>

#include "game/account/records.h"
#include "platform/json.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Lists the keys in the order the object holds them. The order checks rely on Json keeping keys as
// written; an object that sorted them would hide a difference in order.
std::vector<std::string> KeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(Records, NewGunIsWrittenWithStarterEntriesAndNoWhitespace) {
  // A new gun has one starter camo and no attachments; an absent record is written as a new one.
  const std::string starter = R"({"GunId":0,"Permanant":false,"SuscriptionStartDateTime":"0"})";
  // Missing attachments are written as four slots with one starter entry each, though the gun in
  // memory has none, as checked below. The starter's stamp is "0" while the gun's own is empty.
  EXPECT_EQ(ToJsonText(BoughtGuns{}),
            R"({"GunId":0,"Permanant":false,"SuscriptionStartDateTime":"","Skin":[)" + starter +
                R"(],"Attachments":{"mag":[)" + starter + R"(],"Scope":[)" + starter + R"(],"Silencer":[)" +
                starter + R"(],"Body":[)" + starter + "]}}");
  EXPECT_FALSE(BoughtGuns{}.Attachments.has_value());
  EXPECT_EQ(ToJsonArrayText(GunList{}), "[]");
  // The values are given by position, so changing the order of the struct's fields changes what
  // they mean here.
  EXPECT_EQ(ToJsonText(PurchasedCharacter{true, 4, 2, 90, false, "03/07/2024 14:05:09"}),
            R"({"Selected":true,"CharacterId":4,"Level":2,"TotalExperince":90,"Permanant":false,)"
            R"("SuscriptionStartDateTime":"03/07/2024 14:05:09"})");
}

TEST(Records, ProfileKeysFollowTheDefaultProfileFile) {
  // The backend's default profile lists every key of the record in order: ours must match it.
  std::ifstream in(test::MakeWorld()->contentDir() / "account/default_profile.json");
  std::stringstream text;
  text << in.rdbuf();
  Json file = Json::parse(text.str());
  // Only the keys are compared; the values may differ, as the default profile grants currency that
  // a new record does not have.
  Json ours = Json::parse(ToJsonText(UserSignUPPayload{}));
  EXPECT_EQ(KeysOf(ours), KeysOf(file));
  EXPECT_EQ(KeysOf(Json::parse(ToJsonText(UserSignUP{}))),
            (std::vector<std::string>{"payload", "message", "dev_message", "type", "code"}));
}

// Writes, reads and writes again, then compares the two texts. A field lost on the way would come
// back with its default, so a new field should be given some other value here.
TEST(Records, EveryFieldRoundTrips) {
  UserSignUP e;
  e.type = "SUCCESS";
  e.code = -7;
  // The quote here and the newline below have to be escaped in the text and restored on reading.
  e.message = "m\"q";
  e.dev_message = "dev\n";
  UserSignUPPayload& p = e.payload;
  p.id = 42;
  p.facebook_id = "fb";
  p.social_type = "F";
  p.name = "Ünïcode ☃";
  p.username = "user";
  p.mobile = "+1 555";
  p.email = "a@b.c";
  p.device_id = "dev";
  p.device_type = "A";
  p.device_token = "tok/+";
  p.user_type = "APP_USER";
  p.is_online = "1";
  p.profile_img = "https://x/y.png";
  p.status = "1";
  p.last_login = "l";
  p.current_login = "c";
  p.auth_token = "secret";
  p.age = 30;
  p.loginReward = "03/01/2024 10:00:00";
  p.maxKills = 1;
  p.totalPlayedTime = 2;
  p.playerLevel = 3;
  p.playerEXPLevel = 4;
  p.Rank = 5;
  p.maxKill = 6;
  p.maxDeath = 7;
  // The two ends of the int range, which must survive without wrapping.
  p.basicCurrency = INT_MAX;
  p.premiumCurrency = INT_MIN;
  p.equipedGunId = 8;
  p.equipedDressId = 9;
  p.equipedCharacterId = 10;
  p.equipedLoadOutId = 11;
  p.BoughtCharacterIDs = {0, 3};
  p.BoughtEmotesIDs = {1};
  // Repeated ids are kept, not merged.
  p.BoughtclothingIDs = {2, 2};
  p.boughtCharacter = {std::make_shared<PurchasedCharacter>(PurchasedCharacter{true, 3, 1, 20, true, ""})};
  p.Achivement = {{1, 2, 3}};
  p.InventoryItem = {{4, 5}};
  p.Mails = {{1, 2, 3, "h", "s", "c"}};
  auto gun = std::make_shared<BoughtGuns>();
  gun->GunId = 12;
  gun->Skin = {{1, true, ""}, {2, false, "02/01/2024 09:00:00"}};
  gun->Attachments = BoughtAttachments{};
  gun->Attachments->Scope = {{3, true, ""}};
  // The second gun has no attachments. It is written with starter ones and read back holding them,
  // so the texts match although the two objects differ.
  p.ownedGuns = {gun, std::make_shared<BoughtGuns>()};

  std::string text = ToJsonText(e);
  UserSignUP back;
  ASSERT_TRUE(FromJsonText(text, back));
  EXPECT_EQ(ToJsonText(back), text);
  EXPECT_EQ(back.payload.name, "Ünïcode ☃");
  EXPECT_EQ(back.payload.premiumCurrency, INT_MIN);
  ASSERT_EQ(back.payload.ownedGuns.size(), 2u);
  EXPECT_EQ(back.payload.ownedGuns[0]->Attachments->Scope[0].GunId, 3);
  EXPECT_EQ(back.payload.ownedGuns[1]->Attachments->mag.size(), 1u);  // the absent one came back as new
}

// A wrong or missing part never fails the whole read: it falls back to the default for that field,
// and what is around it is still taken.
TEST(Records, ReadingToleratesWhatARecordLacksOrGetsWrong) {
  struct Case {
    const char* json;
    std::function<void(const UserSignUP&)> check;
  };
  // For `code`, a string, a fraction and 4294967296, which is too large for an int, all give 0,
  // while -2147483648 just fits and is kept.
  const Case cases[] = {
      {R"({"type":"SUCCESS","extra":{"deep":[1,2]}})", [](auto& e) { EXPECT_EQ(e.type, "SUCCESS"); }},
      {R"({"code":"5"})", [](auto& e) { EXPECT_EQ(e.code, 0); }},
      {R"({"code":4294967296})", [](auto& e) { EXPECT_EQ(e.code, 0); }},
      {R"({"code":2.5})", [](auto& e) { EXPECT_EQ(e.code, 0); }},
      {R"({"code":-2147483648})", [](auto& e) { EXPECT_EQ(e.code, INT_MIN); }},
      {R"({"payload":"text"})", [](auto& e) { EXPECT_EQ(e.payload.id, 0); }},
      {R"({"payload":{"ownedGuns":[{"GunId":7}]}})",
       [](auto& e) {
         ASSERT_EQ(e.payload.ownedGuns.size(), 1u);
         EXPECT_EQ(e.payload.ownedGuns[0]->GunId, 7);
         // A key that is absent keeps what a new gun starts with, whereas the empty `Skin` array
         // in the next case replaces it.
         EXPECT_EQ(e.payload.ownedGuns[0]->Skin.size(), 1u);  // the new record's starter camo
         EXPECT_FALSE(e.payload.ownedGuns[0]->Attachments);
       }},
      {R"({"payload":{"ownedGuns":[{"GunId":7,"Skin":[],"Attachments":null},5]}})",
       [](auto& e) {
         ASSERT_EQ(e.payload.ownedGuns.size(), 2u);
         EXPECT_TRUE(e.payload.ownedGuns[0]->Skin.empty());
         EXPECT_EQ(e.payload.ownedGuns[1]->GunId, 0);  // not an object: a new record
       }},
      {R"({"payload":{"BoughtCharacterIDs":[1,"x",3],"boughtCharacter":{"CharacterId":1}}})",
       [](auto& e) {
         // A bad element becomes 0 and is not skipped, so the others keep their positions.
         EXPECT_EQ(e.payload.BoughtCharacterIDs, (std::vector<int>{1, 0, 3}));
         // A single object where a list belongs is not taken as a list of one.
         EXPECT_TRUE(e.payload.boughtCharacter.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    UserSignUP e;
    ASSERT_TRUE(FromJsonText(c.json, e));
    c.check(e);
  }

  // These do fail as a whole: empty text, text that is not JSON, an array or a string at the top,
  // JSON that breaks off, and a byte that is not valid UTF-8.
  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{\"type\":", "{\"name\":\"\xff\"}"}) {
    SCOPED_TRACE(bad);
    UserSignUP e;
    // Set beforehand to show that a failed read resets the target, so a caller does not go on with
    // old values.
    e.code = 9;
    std::string error;
    EXPECT_FALSE(FromJsonText(bad, e, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(e.code, 0);  // left newly made
  }
}

// Reading rejects bytes that are not UTF-8, as the test above shows, so the writer has to deal
// with them for its own text to load again.
TEST(Records, TextsThatAreNotUtf8AreWrittenWithoutFailing) {
  UserSignUPPayload p;
  p.name = "bad\xff\xfe";
  std::string text = ToJsonText(p);
  UserSignUPPayload back;
  ASSERT_TRUE(FromJsonText(text, back));
  // Only the readable start is checked; what becomes of the two bad bytes is left open.
  EXPECT_EQ(back.name.rfind("bad", 0), 0u);
}

}  // namespace
}  // namespace vekt
