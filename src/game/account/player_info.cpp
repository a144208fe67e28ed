/*
 * Moves the profile between JSON text, the record and the live fields. GetUserData picks the
 * record by mode, filters out expired items and fills the live fields; SaveData goes the other way
 * and stores the result. Plain values travel only at those two moments, while list entries are
 * shared objects, so a change to one shows in the record at once. A load or a backend reply has to
 * supply the record first: without one, SaveData only flushes the store and SetSelectedPlayer does
 * nothing.
 */
#include "game/account/player_info.h"

#include <algorithm>
#include <limits>

#include "game/account/lobby_link.h"
#include "game/account/stamps.h"
#include "game/app/app_manager.h"
#include "game/app/pref_keys.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/prefs.h"

namespace vekt {

PlayerInfo* AppManager::PlayerInfoInstance() {
  return CurrentInstance<PlayerInfo>();
}

PlayerInfo::PlayerInfo() {
  // Level 0 needs 150. With the field's default of 0, the first point gained before a load would
  // already raise the level.
  EXToNextLevel = LevelExperienceToGain[0];
}

void PlayerInfo::Awake() {
  // Only the registered instance asks to survive scene loads; a duplicate does not.
  if (AppManager::PlayerInfoInstance() == this) world().DontDestroyOnLoad(gameObject());
  if (PushMessaging* push = PlatformServices::Of(world()).push.get()) {
    push->OnTokenReceived([self = Ref<PlayerInfo>(this)](const std::string& token) {
      if (self) self->SaveNTFRegistrationToken(token);
    });
  }
}

int PlayerInfo::ExperienceForLevel(int level) {
  // Level -3 gives entry 0 (150) and level 40 gives entry 21 (90000), so no input can index
  // outside the table.
  return LevelExperienceToGain[static_cast<size_t>(std::clamp(level, 0, kTopLevel))];
}

bool PlayerInfo::ParseProfileText(const std::string& text, UserSignUP& out, std::string& error) {
  Json doc;
  if (!ParseJson(text, doc, error)) return false;
  if (!doc.is_object()) {
    error = "not a JSON object";
    return false;
  }
  // The key alone decides the form: {"payload":{...}} is read as an envelope, while
  // {"playerLevel":3} becomes the payload of a new one. An empty object counts as a bare record
  // and yields all defaults.
  if (doc.contains("payload")) return FromJsonText(text, out, &error);
  // A bare record: the default profile may be written as one.
  out = UserSignUP{};
  out.type = "SUCCESS";
  out.code = 1;
  return FromJsonText(text, out.payload, &error);
}

std::string PlayerInfo::DefaultProfileText() {
  // Data doubles as the cache: text set beforehand wins over the file, and the file's text is kept
  // here for later calls. A failed read is not cached, so the next call tries again.
  if (!Data.empty()) return Data;
  Json doc;
  std::string error;
  if (!ContentRegistry::ReadFile(world(), kDefaultProfileFile, doc, error)) {
    log().Error("The default profile could not be read: " + error);
    return {};
  }
  Data = JsonText(doc);
  return Data;
}

bool PlayerInfo::Expired(const std::string& stamp, LocalDateTime now) {
  std::optional<LocalDateTime> start = ParseLocalDateTime(stamp);
  if (!start) {
    // An unreadable start cannot end the subscription: the item stays, as a permanent one would.
    log().Warning("A subscription start could not be read as a date (\"" + stamp + "\"); the item is kept");
    return false;
  }
  dateFromString = *start;
  Differnce = now - *start;
  // The cast drops part days and the comparison is strict: an age of 30 days 23 hours counts as 30
  // and stays, and 31 full days ends it. A start in the future gives a negative age and stays as
  // well.
  return std::chrono::duration_cast<std::chrono::days>(Differnce).count() > kSubscriptionDays;
}

void PlayerInfo::GetUserData() {
  if (!AppManager::BackendMode()) {
    Prefs& prefs = world().prefs();
    UserSignUP record;
    std::string error;
    bool loaded = false;
    if (prefs.HasKey(SaveDataKey)) {
      std::string text = prefs.GetString(SaveDataKey);
      if (ParseProfileText(text, record, error)) {
        loaded = true;
      } else {
        // Keep the unreadable text aside rather than overwrite it with the next save.
        prefs.SetString(pref_keys::kPlayerSaveDataBackup, std::move(text));
        // With the key gone, the next load goes straight to the default profile instead of failing
        // on the same text and writing the backup again.
        prefs.DeleteKey(SaveDataKey);
        prefs.Save();
        log().Error("The stored profile could not be read (" + error + "); it was kept under \"" +
                    std::string(pref_keys::kPlayerSaveDataBackup) + "\" and the default profile is used");
      }
    }
    if (!loaded) {
      std::string text = DefaultProfileText();
      // A failure here returns before any live field or the current record has been touched.
      if (!ParseProfileText(text, record, error)) {
        log().Error("The default profile could not be read: " + error);
        return;
      }
    }
    PlayerInformation = std::move(record);
  } else if (!PlayerInformation) {
    log().Warning("There is no profile record to load");
    return;
  }

  UserSignUPPayload& record = PlayerInformation->payload;
  PlayerOwnedBasicCurrency = record.basicCurrency;
  PlayerOwnedPremiumCurrency = record.premiumCurrency;
  // Read once, so all items of this load are judged against the same moment.
  LocalDateTime now = PlatformServices::Of(world()).clock->Now();

  // Only the live list is filtered. An expired gun stays in the record's own list until SaveData
  // replaces that list.
  PlayersGun.clear();
  for (const auto& gun : record.ownedGuns) {
    if (!gun) continue;
    PlayersGun.push_back(gun);
    if (!gun->SuscriptionStartDateTime.empty() && Expired(gun->SuscriptionStartDateTime, now)) {
      PlayersGun.pop_back();
      ToRemoveGunID.push_back(gun->GunId);
    }
  }

  bool characterExpired = false;
  PlayerCharcters.clear();
  for (const auto& character : record.boughtCharacter) {
    if (!character) continue;
    PlayerCharcters.push_back(character);
    if (!character->SuscriptionStartDateTime.empty() && Expired(character->SuscriptionStartDateTime, now)) {
      // The entry must leave the list before SetSelectedPlayer walks it; otherwise an expired
      // character 0 would be selected again.
      PlayerCharcters.pop_back();
      ToRemoveCharID.push_back(character->CharacterId);
      SetSelectedPlayer(0);
      characterExpired = true;
      continue;
    }
    // The played character comes from the Selected flags; the record's equipedCharacterId is
    // written by SaveData but not read here.
    if (character->Selected) PlayerEquipedCharacterID = character->CharacterId;
  }
  // When the played character expired and character 0 comes after it in the list, the selection above
  // cannot reach it: the player must not keep playing a character that is no longer owned.
  if (characterExpired) {
    // Example: the list is 5 (played, expired), then 0. At entry 5 the live list is empty, so
    // selecting 0 finds nothing; 0 is added afterwards and the equipped id can still be 5. Only
    // now can 0 be selected.
    bool owned = std::any_of(PlayerCharcters.begin(), PlayerCharcters.end(),
                             [&](const auto& c) { return c->CharacterId == PlayerEquipedCharacterID; });
    if (!owned) {
      SetSelectedPlayer(0);
      // Set directly because SetSelectedPlayer changes the id only when character 0 is in the
      // list.
      PlayerEquipedCharacterID = 0;
    }
  }

  LastRewardedDate = record.loginReward;
  PlayerCurrentEquipGun = record.equipedGunId;
  EmailID = record.email;
  if (record.playerLevel < 0 || record.playerLevel > kTopLevel)
    log().Warning("The profile's level " + std::to_string(record.playerLevel) +
                  " lies outside the level table");
  // Clamped before the lookup below, so that PlayerLevel and EXToNextLevel describe the same
  // level: a stored 30 becomes 21.
  PlayerLevel = std::clamp(record.playerLevel, 0, kTopLevel);
  PlayerEX = record.playerEXPLevel;
  EXToNextLevel = ExperienceForLevel(PlayerLevel);
  // Each completed load clears the id that FaceBookLogin::AuthCallback wrote, so code that needs
  // it must read it before then.
  FacebookID.clear();

  if (LobbyScreens* lobby = FindLobbyScreens(world())) lobby->UpdateCoinsText();
}

void PlayerInfo::SaveData() {
  if (PlayerInformation) {
    UserSignUPPayload& record = PlayerInformation->payload;
    // The name and the push token go one way: GetUserData does not read them back, so the record
    // takes whatever the live fields hold now.
    record.username = PlayerName;
    record.email = EmailID;
    record.device_token = NTFRegistrationToken;
    record.equipedCharacterId = PlayerEquipedCharacterID;
    record.equipedGunId = PlayerCurrentEquipGun;
    record.basicCurrency = PlayerOwnedBasicCurrency;
    record.premiumCurrency = PlayerOwnedPremiumCurrency;
    // Here expired items finally leave the record, as the filtered live lists replace its own.
    record.ownedGuns = PlayersGun;
    record.boughtCharacter = PlayerCharcters;
    record.playerLevel = PlayerLevel;
    record.playerEXPLevel = PlayerEX;
    record.loginReward = LastRewardedDate;
    world().prefs().SetString(SaveDataKey, ToJsonText(*PlayerInformation));
  }
  world().prefs().Save();
}

void PlayerInfo::SetUserExperience(int AddValue) {
  // Experience keeps gathering at the top level; it stops at the largest value a profile can hold.
  int64_t sum = static_cast<int64_t>(PlayerEX) + AddValue;
  PlayerEX = static_cast<int>(
      std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  // Example: level 0 with 140, adding 400, gives 540. Paying 150 leads to level 1 with 390, paying
  // 300 to level 2 with 90, and 500 is not reached. The comparison is strict, so exactly 150 at
  // level 0 does not raise the level.
  while (PlayerLevel < kTopLevel && EXToNextLevel < PlayerEX) {
    PlayerLevel += 1;
    PlayerEX -= EXToNextLevel;
    EXToNextLevel = ExperienceForLevel(PlayerLevel);
  }
  Prefs& prefs = world().prefs();
  // GetUserData takes level and experience from the record, not from these two keys, so a gain
  // must also reach the record, as SaveData does, to survive a load.
  prefs.SetInt(pref_keys::kPlayerLevel, PlayerLevel);
  prefs.SetInt(pref_keys::kPlayerEX, PlayerEX);
  prefs.Save();
}

int PlayerInfo::GetPlayerLevel() const {
  return PlayerLevel + 1;
}

void PlayerInfo::SetSelectedPlayer(int ID) {
  if (!PlayerInformation) return;
  for (const auto& character : PlayerCharcters) {
    if (!character) continue;
    // Every other entry is deselected in the same pass. An id that is not owned therefore clears
    // all flags, while PlayerEquipedCharacterID keeps its old value.
    character->Selected = character->CharacterId == ID;
    if (character->Selected) PlayerEquipedCharacterID = ID;
  }
}

void PlayerInfo::SetSelectedGun(int GunID) {
  // An unknown id leaves SelectedGun as it was. With duplicate ids the last entry wins here,
  // whereas ReturnBoughtGun returns the first.
  for (const auto& gun : PlayersGun)
    if (gun && gun->GunId == GunID) SelectedGun = gun;
}

std::shared_ptr<BoughtGuns> PlayerInfo::ReturnBoughtGun(int GunID) const {
  for (const auto& gun : PlayersGun)
    if (gun && gun->GunId == GunID) return gun;
  return nullptr;
}

void PlayerInfo::SaveNTFRegistrationToken(std::string RegistrationToken) {
  // Held in memory only; the next SaveData copies it into the record.
  NTFRegistrationToken = std::move(RegistrationToken);
}

}  // namespace vekt
