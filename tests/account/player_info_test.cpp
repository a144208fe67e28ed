// The player profile: loading (with subscription expiry), saving, the level rule, the lookups.
#include "account_rig.h"
#include "game/account/stamps.h"
#include "platform/prefs.h"

namespace vekt::test {
namespace {

using namespace std::chrono_literals;

// Makes a gun that is permanent when no stamp is given and a subscription starting at `stamp`
// otherwise.
std::shared_ptr<BoughtGuns> Gun(int id, std::string stamp = {}) {
  auto g = std::make_shared<BoughtGuns>();
  g->GunId = id;
  // Has to be read before the next line moves the stamp away.
  g->Permanant = stamp.empty();
  g->SuscriptionStartDateTime = std::move(stamp);
  return g;
}

// Same stamp rule as Gun(), with the flag that marks the equipped character.
std::shared_ptr<PurchasedCharacter> Character(int id, bool selected, std::string stamp = {}) {
  auto c = std::make_shared<PurchasedCharacter>();
  c->CharacterId = id;
  c->Selected = selected;
  c->Permanant = stamp.empty();
  c->SuscriptionStartDateTime = std::move(stamp);
  return c;
}

// Puts a record where GetUserData() looks for it, wrapped like a successful backend reply. It goes
// through JSON text, so loading makes new entries and does not share the pointers held by
// `record`.
void Store(AccountRig& rig, const UserSignUPPayload& record) {
  UserSignUP e;
  e.type = "SUCCESS";
  e.code = 1;
  e.payload = record;
  rig.prefs().SetString(PlayerInfo::SaveDataKey, ToJsonText(e));
}

// Keeps the list's order, so comparing the ids also checks the order of the entries.
std::vector<int> GunIds(const GunList& list) {
  std::vector<int> ids;
  for (auto& g : list) ids.push_back(g->GunId);
  return ids;
}

std::vector<int> CharacterIds(const CharacterList& list) {
  std::vector<int> ids;
  for (auto& c : list) ids.push_back(c->CharacterId);
  return ids;
}

// A stamp `age` before RigNow(), in the format the profile stores. Ages are thus relative to the
// rig's time and do not depend on the day the tests run.
std::string Ago(std::chrono::milliseconds age) {
  return FormatLocalDateTime(RigNow() - age);
}

TEST(PlayerInfo, FirstStartInLocalModeLoadsTheDefaultProfile) {
  AccountRig rig({.useApi = false});
  PlayerInfo& info = *rig.info;
  // Shown levels start at 1 while PlayerLevel starts at 0, so this holds even before a profile is
  // loaded.
  EXPECT_EQ(info.GetPlayerLevel(), 1);
  info.GetUserData();
  ASSERT_TRUE(info.PlayerInformation.has_value());
  EXPECT_EQ(info.PlayerOwnedBasicCurrency, 1000);
  EXPECT_EQ(info.PlayerOwnedPremiumCurrency, 50);
  EXPECT_EQ(GunIds(info.PlayersGun), (std::vector<int>{0}));
  EXPECT_EQ(CharacterIds(info.PlayerCharcters), (std::vector<int>{0}));
  EXPECT_TRUE(info.PlayerCharcters[0]->Selected);
  EXPECT_EQ(info.PlayerEquipedCharacterID, 0);
  // The requirement for level 0, the first entry of the level table.
  EXPECT_EQ(info.EXToNextLevel, 150);
  EXPECT_EQ(info.GetPlayerLevel(), 1);
  EXPECT_FALSE(rig.prefs().HasKey(PlayerInfo::SaveDataKey));  // loading alone stores nothing
  info.SaveData();
  EXPECT_TRUE(rig.prefs().HasKey(PlayerInfo::SaveDataKey));
}

// A subscription is dropped once its age, counted in whole days, is above 30. Guns and characters
// follow the same rule, so each case is stored as one of each.
TEST(PlayerInfo, SubscriptionsEndAfterThirtyWholeDays) {
  AccountRig rig({.useApi = false});
  struct Case {
    std::string stamp;
    bool kept;
  };
  // Age is cut to whole days before the comparison: 31 days less a minute counts as 30 and stays,
  // 31 days goes. A stamp in the future or one that cannot be read never counts as expired.
  const std::vector<Case> cases = {
      {Ago(24h * 30), true},                             // exactly 30 days
      {Ago(24h * 31), false},                            // 31 days
      {Ago(24h * 31 - 1min), true},                      // 30 whole days and a bit
      {"", true},                                        // permanent
      {"soon", true},                                    // unreadable: kept as permanent
      {FormatLocalDateTime(RigNow() + 24h * 40), true},  // in the future
  };
  UserSignUPPayload record;
  std::vector<int> keptGuns, droppedGuns, keptCharacters, droppedCharacters;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Guns get ids 1 to 6 and characters 11 to 16, so an id in the wrong list stands out. The
    // 31-day case, at index 1, gives gun 2 and character 12.
    int id = static_cast<int>(i) + 1;
    record.ownedGuns.push_back(Gun(id, cases[i].stamp));
    record.boughtCharacter.push_back(Character(10 + id, false, cases[i].stamp));
    (cases[i].kept ? keptGuns : droppedGuns).push_back(id);
    (cases[i].kept ? keptCharacters : droppedCharacters).push_back(10 + id);
  }
  Store(rig, record);

  rig.info->GetUserData();
  EXPECT_EQ(GunIds(rig.info->PlayersGun), keptGuns);
  EXPECT_EQ(rig.info->ToRemoveGunID, droppedGuns);
  EXPECT_EQ(CharacterIds(rig.info->PlayerCharcters), keptCharacters);
  EXPECT_EQ(rig.info->ToRemoveCharID, droppedCharacters);
  // A stamp that cannot be read is logged with its text, though the entry is kept.
  EXPECT_TRUE(rig.world().log().HasFragment("(\"soon\")"));
  // The record in memory keeps the dropped entries until the next save.
  EXPECT_EQ(rig.info->PlayerInformation->payload.ownedGuns.size(), cases.size());
  // Saving takes the guns from the live list, so the expired gun leaves the stored record only
  // here: six before, five after.
  rig.info->SaveData();
  UserSignUP stored;
  ASSERT_TRUE(FromJsonText(rig.prefs().GetString(PlayerInfo::SaveDataKey), stored));
  EXPECT_EQ(GunIds(stored.payload.ownedGuns), keptGuns);
}

// Each load has to rebuild the live lists; adding to them would give 3, 4, 3, 4 after the second
// call.
TEST(PlayerInfo, LoadingTwiceListsEveryEntryOnce) {
  AccountRig rig({.useApi = false});
  UserSignUPPayload record;
  record.ownedGuns = {Gun(3), Gun(4, Ago(24h))};
  record.boughtCharacter = {Character(0, true), Character(2, false, Ago(24h))};
  Store(rig, record);
  rig.info->GetUserData();
  rig.info->GetUserData();
  EXPECT_EQ(GunIds(rig.info->PlayersGun), (std::vector<int>{3, 4}));
  EXPECT_EQ(CharacterIds(rig.info->PlayerCharcters), (std::vector<int>{0, 2}));
  // The live lists share their entries with the record.
  EXPECT_EQ(rig.info->PlayersGun[0], rig.info->PlayerInformation->payload.ownedGuns[0]);
}

// The fallback has to work whichever of the two characters comes first in the list, and also when
// the expired one is still equipped from an earlier load.
TEST(PlayerInfo, ExpiredSelectedCharacterFallsBackToCharacterZero) {
  {
    SCOPED_TRACE("character 0 listed first");
    AccountRig rig({.useApi = false});
    UserSignUPPayload record;
    record.boughtCharacter = {Character(0, false), Character(5, true, Ago(24h * 31))};
    Store(rig, record);
    rig.info->GetUserData();
    EXPECT_EQ(rig.info->PlayerEquipedCharacterID, 0);
    ASSERT_EQ(CharacterIds(rig.info->PlayerCharcters), (std::vector<int>{0}));
    EXPECT_TRUE(rig.info->PlayerCharcters[0]->Selected);
  }
  {
    SCOPED_TRACE("character 0 listed after the expired one, which an earlier load had equipped");
    AccountRig rig({.useApi = false});
    UserSignUPPayload record;
    record.boughtCharacter = {Character(5, true, Ago(24h * 29)), Character(0, false)};
    Store(rig, record);
    rig.info->GetUserData();
    EXPECT_EQ(rig.info->PlayerEquipedCharacterID, 5);
    // 29 days become 31, so the same stored record, not saved in between, now holds an expired
    // character.
    rig.clock().Advance(24h * 2);
    rig.info->GetUserData();
    EXPECT_EQ(rig.info->PlayerEquipedCharacterID, 0);
    ASSERT_EQ(CharacterIds(rig.info->PlayerCharcters), (std::vector<int>{0}));
    EXPECT_TRUE(rig.info->PlayerCharcters[0]->Selected);
    EXPECT_EQ(rig.info->ToRemoveCharID, (std::vector<int>{5}));
  }
}

// A level is gained only when experience is above the requirement, which is then subtracted; this
// repeats until the rest no longer passes. Levels run from 0 to 21.
TEST(PlayerInfo, ExperienceRaisesLevelsAndStaysInsideTheTable) {
  AccountRig rig({.useApi = false});
  struct Case {
    int level, experience, gain;
    int wantLevel, wantExperience;
  };
  // In the fourth case 69000 + 200000 = 269000 passes the 70000 of level 20 and leaves 199000 at
  // level 21, where nothing more is subtracted. In the last, the sum 2147488000 does not fit an
  // int and is held at 2147483647.
  const Case cases[] = {
      {0, 100, 400, 2, 50},  // 500 > 150 → 350 > 300 → 50 < 500
      {0, 0, 150, 0, 150},   // equal to the requirement: no level
      {0, 150, 1, 1, 1},
      {20, 69000, 200000, 21, 199000},         // the top level keeps gathering
      {21, 2147483000, 5000, 21, 2147483647},  // and stops at the largest value a profile holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << "/" << c.experience << " + " << c.gain);
    PlayerInfo& info = *rig.info;
    info.PlayerLevel = c.level;
    info.PlayerEX = c.experience;
    // Kept in step with the level set above, as it would be after a load.
    info.EXToNextLevel = PlayerInfo::ExperienceForLevel(c.level);
    info.SetUserExperience(c.gain);
    EXPECT_EQ(info.PlayerLevel, c.wantLevel);
    EXPECT_EQ(info.PlayerEX, c.wantExperience);
    EXPECT_EQ(info.GetPlayerLevel(), c.wantLevel + 1);
    EXPECT_EQ(info.EXToNextLevel, PlayerInfo::ExperienceForLevel(c.wantLevel));
    // SetUserExperience stores both numbers itself, without SaveData(). The fallback of -1 would
    // show a key that was never written.
    EXPECT_EQ(rig.prefs().GetInt("PlayerLevel", -1), c.wantLevel);
    EXPECT_EQ(rig.prefs().GetInt("PlayerEX", -1), c.wantExperience);
  }

  // A record whose level lies outside the table loads inside it.
  for (auto [stored, loaded] : {std::pair{40, 21}, std::pair{-3, 0}}) {
    UserSignUPPayload record;
    // 40 is brought down to 21 and -3 up to 0, so the requirement is looked up for a level the
    // table has.
    record.playerLevel = stored;
    Store(rig, record);
    rig.info->GetUserData();
    EXPECT_EQ(rig.info->PlayerLevel, loaded);
    EXPECT_EQ(rig.info->EXToNextLevel, PlayerInfo::ExperienceForLevel(loaded));
  }
}

// The first rig saves and is destroyed; the second opens the same directory and so has only the
// stored text to go by.
TEST(PlayerInfo, SavedProfileLoadsBackWithItsCarriedFields) {
  TempDir dir;
  std::string saved;
  {
    AccountRig rig({.useApi = false, .dataDir = dir.path()});
    PlayerInfo& info = *rig.info;
    info.GetUserData();
    // The fields set through this reference are written straight into the record, not through live
    // fields of PlayerInfo. Saving must carry them along unchanged.
    UserSignUPPayload& record = info.PlayerInformation->payload;
    record.id = 42;
    record.maxKills = 9;
    record.status = "carried";
    record.Mails = {{1, 2, 3, "Heading", "Subject", "Content"}};
    record.Achivement = {{7, 8, 9}};
    info.PlayerName = "Ana";
    info.NTFRegistrationToken = "push";
    info.PlayerOwnedBasicCurrency = 5;
    // A negative balance is kept as it is, not raised to zero.
    info.PlayerOwnedPremiumCurrency = -6;
    info.PlayersGun.push_back(Gun(9, Ago(24h)));
    info.PlayerCurrentEquipGun = 9;
    info.LastRewardedDate = "03/06/2024 10:00:00";
    info.FacebookID = "fb";
    info.SetUserExperience(400);
    info.SaveData();
    saved = rig.prefs().GetString(PlayerInfo::SaveDataKey);
  }
  AccountRig rig({.useApi = false, .dataDir = dir.path()});
  PlayerInfo& info = *rig.info;
  // Loading must replace a live id left from before; it ends up empty, neither "stale" nor the
  // "fb" of the first run.
  info.FacebookID = "stale";
  info.GetUserData();
  EXPECT_EQ(info.PlayerOwnedBasicCurrency, 5);
  EXPECT_EQ(info.PlayerOwnedPremiumCurrency, -6);
  EXPECT_EQ(GunIds(info.PlayersGun), (std::vector<int>{0, 9}));
  EXPECT_EQ(info.PlayerCurrentEquipGun, 9);
  EXPECT_EQ(info.PlayerLevel, 1);
  EXPECT_EQ(info.PlayerEX, 250);
  EXPECT_EQ(info.LastRewardedDate, "03/06/2024 10:00:00");
  EXPECT_TRUE(info.FacebookID.empty());
  // The live PlayerName is saved as the record's `username`.
  EXPECT_EQ(info.PlayerInformation->payload.username, "Ana");
  // Saved again with the same live fields, the record is the same text: nothing was lost or changed.
  info.PlayerName = "Ana";
  info.NTFRegistrationToken = "push";
  info.SaveData();
  // Comparing the whole text also covers the carried fields, which are not checked one by one.
  EXPECT_EQ(rig.prefs().GetString(PlayerInfo::SaveDataKey), saved);
}

// Saving later overwrites the main key, so the unreadable text has to be copied to a second key
// while loading, or it would be lost.
TEST(PlayerInfo, UnreadableStoredRecordIsKeptAsideAndTheDefaultUsed) {
  AccountRig rig({.useApi = false});
  rig.prefs().SetString(PlayerInfo::SaveDataKey, "{\"payload\": {broken");
  rig.info->GetUserData();
  EXPECT_EQ(rig.info->PlayerOwnedBasicCurrency, 1000);
  EXPECT_EQ(rig.prefs().GetString("PlayerSaveDataKey.unreadable"), "{\"payload\": {broken");
  EXPECT_TRUE(rig.world().log().HasFragment("The stored profile could not be read"));
  rig.info->SaveData();
  UserSignUP stored;
  EXPECT_TRUE(FromJsonText(rig.prefs().GetString(PlayerInfo::SaveDataKey), stored));
  // The save replaced only the main key; the copy is still there.
  EXPECT_EQ(rig.prefs().GetString("PlayerSaveDataKey.unreadable"), "{\"payload\": {broken");
}

TEST(PlayerInfo, OwnedGunLookupsAndSelections) {
  AccountRig rig({.useApi = false});
  PlayerInfo& info = *rig.info;
  info.GetUserData();
  // Two guns with one id show how the lookups differ: ReturnBoughtGun gives the first match,
  // SetSelectedGun ends on the last.
  auto first = Gun(4), second = Gun(4);
  info.PlayersGun = {Gun(3), first, second};
  EXPECT_EQ(info.ReturnBoughtGun(4), first);
  EXPECT_EQ(info.ReturnBoughtGun(8), nullptr);
  info.SetSelectedGun(4);
  EXPECT_EQ(info.SelectedGun, second);
  // An unknown id leaves the earlier selection in place.
  info.SetSelectedGun(8);
  EXPECT_EQ(info.SelectedGun, second);

  info.PlayerCharcters = {Character(0, true), Character(6, false)};
  // Takes a character id, not a position: 6 is at index 1. The flag has to leave the old
  // character, so that just one stays selected.
  info.SetSelectedPlayer(6);
  EXPECT_EQ(info.PlayerEquipedCharacterID, 6);
  EXPECT_FALSE(info.PlayerCharcters[0]->Selected);
  EXPECT_TRUE(info.PlayerCharcters[1]->Selected);
}

TEST(PlayerInfo, PushTokenReportedByTheServiceIsKept) {
  AccountRig rig({.pushToken = "push-xyz"});
  // The service reports its token during the first frames, not while the rig is built.
  Step(rig.world(), 2);
  EXPECT_EQ(rig.info->NTFRegistrationToken, "push-xyz");
}

}  // namespace
}  // namespace vekt::test
