// The player's profile while the game runs.
//
// Two layers: live fields that the game reads and changes, and the profile record
// (`PlayerInformation`, a reply envelope whose payload is the record) that is exchanged with the
// backend and stored whole in the preferences store. GetUserData copies the record to the live fields
// and ends subscriptions more than 30 whole days old; SaveData copies the live fields back and stores
// the record. One PlayerInfo per run, reached through AppManager::PlayerInfoInstance(); it keeps its
// object across scene loads (the match reads the profile loaded in the lobby).
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/account/records.h"
#include "game/app/pref_keys.h"
#include "platform/engine.h"
#include "platform/services.h"

namespace vekt {

class PlayerInfo : public Component {
 public:
  static constexpr const char* SaveDataKey = pref_keys::kPlayerSaveData;
  // Content file of the default profile, used when `Data` is not set.
  static constexpr const char* kDefaultProfileFile = "account/default_profile.json";

  std::string PlayerName;
  std::string LastRewardedDate;  // stamp of the last daily reward; empty when never rewarded
  std::string EmailID;
  std::string FacebookID;
  std::string FacebookImage;
  std::string NTFRegistrationToken;    // the push token
  int PlayerOwnedBasicCurrency = 0;    // coins
  int PlayerOwnedPremiumCurrency = 0;  // VP
  int PlayerCurrentEquipGun = 0;
  int PlayerEquipedCharacterID = 0;
  // Ids of the gun and character records dropped as expired by loads during this run.
  std::vector<int> ToRemoveGunID;
  std::vector<int> ToRemoveCharID;
  int PlayerLevel = 0;  // zero-based, 0 to kTopLevel
  int PlayerEX = 0;     // experience inside the current level
  int EXToNextLevel = 0;
  bool IsTPS = false;
  // The default profile: the JSON text of a reply envelope with a record (or of a bare record). Empty:
  // read from kDefaultProfileFile when first needed.
  std::string Data;
  GunList PlayersGun;
  CharacterList PlayerCharcters;
  std::shared_ptr<BoughtGuns> SelectedGun = std::make_shared<BoughtGuns>();
  // The stamp and age of the last subscription examined by a load.
  LocalDateTime dateFromString{};
  std::chrono::milliseconds Differnce{0};
  // The envelope holding the profile record; empty until a load or a backend reply sets it.
  std::optional<UserSignUP> PlayerInformation;

  // Experience that each (zero-based) level needs before the next one.
  static constexpr std::array<int, 22> LevelExperienceToGain{
      150,   300,   500,   700,   900,   1100,  1200,  1500,  1600,  2000,  5000,
      10000, 12500, 15000, 17500, 20000, 25000, 30000, 40000, 55000, 70000, 90000};
  // The top of the table: experience keeps gathering there without a further level.
  static constexpr int kTopLevel = static_cast<int>(LevelExperienceToGain.size()) - 1;
  // Subscriptions older than this many whole days end at the next load.
  static constexpr int kSubscriptionDays = 30;

  PlayerInfo();

  // Load: the record to the live fields, expired subscriptions dropped. In backend mode the record is
  // the one a backend reply just set; in local mode the stored one (or the default profile).
  void GetUserData();
  // Save: the live fields into the record, the record to the preferences store; flushes the store.
  void SaveData();
  // Adds experience, raising as many levels as it pays for; stores level and experience.
  void SetUserExperience(int AddValue);
  // The display level, PlayerLevel + 1.
  int GetPlayerLevel() const;
  void SetSelectedPlayer(int ID);
  void SetSelectedGun(int GunID);
  // The first owned-gun entry with this id, or null.
  std::shared_ptr<BoughtGuns> ReturnBoughtGun(int GunID) const;
  void SaveNTFRegistrationToken(std::string RegistrationToken);

  // The level table's entry for a level, the level kept inside the table.
  static int ExperienceForLevel(int level);

  void Awake() override;

 private:
  std::string DefaultProfileText();
  // Parses an envelope (or a bare record, wrapped in an envelope); false when it is not a JSON object.
  static bool ParseProfileText(const std::string& text, UserSignUP& out, std::string& error);
  bool Expired(const std::string& stamp, LocalDateTime now);
};

}  // namespace vekt
