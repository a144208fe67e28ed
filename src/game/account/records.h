// The profile record and its element records, as they travel to and from the backend and as the
// profile is stored locally: JSON objects whose keys are the field names below, in this order.
//
// Every record lists its fields once, in `Fields(visit)`; the JSON reader and writer walk that list, so
// the key order on the wire is the declaration order here. Reading starts from a newly made record: a
// missing key (or one of the wrong type) leaves the default, a key the record lacks is ignored.
//
// Owned guns and characters are held by shared pointer: the live lists of PlayerInfo share the entry
// objects with the record, so a change made through a live entry shows in the record too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekt {

// An owned attachment or camo of one gun.
struct AttachmentType {
  int GunId = 0;  // the id of the attachment or camo within its gun
  bool Permanant = false;
  std::string SuscriptionStartDateTime;

  template <class V>
  void Fields(V& v) {
    v("GunId", GunId);
    v("Permanant", Permanant);
    v("SuscriptionStartDateTime", SuscriptionStartDateTime);
  }
};

// The first entry of every list of a newly made gun record.
inline AttachmentType StarterAttachment() {
  return AttachmentType{0, false, "0"};
}

struct BoughtAttachments {
  std::vector<AttachmentType> mag{StarterAttachment()};
  std::vector<AttachmentType> Scope{StarterAttachment()};
  std::vector<AttachmentType> Silencer{StarterAttachment()};
  std::vector<AttachmentType> Body{StarterAttachment()};

  template <class V>
  void Fields(V& v) {
    v("mag", mag);
    v("Scope", Scope);
    v("Silencer", Silencer);
    v("Body", Body);
  }
};

struct BoughtGuns {
  int GunId = 0;  // catalogue id
  bool Permanant = false;
  std::string SuscriptionStartDateTime;  // empty when permanent
  std::vector<AttachmentType> Skin{StarterAttachment()};
  // Absent in a newly made record; written as a newly made BoughtAttachments when absent.
  std::optional<BoughtAttachments> Attachments;

  template <class V>
  void Fields(V& v) {
    v("GunId", GunId);
    v("Permanant", Permanant);
    v("SuscriptionStartDateTime", SuscriptionStartDateTime);
    v("Skin", Skin);
    v("Attachments", Attachments);
  }
};

struct PurchasedCharacter {
  bool Selected = false;  // the character the player plays; at most one owned entry carries it
  int CharacterId = 0;
  int Level = 0;
  int TotalExperince = 0;
  bool Permanant = false;
  std::string SuscriptionStartDateTime;

  template <class V>
  void Fields(V& v) {
    v("Selected", Selected);
    v("CharacterId", CharacterId);
    v("Level", Level);
    v("TotalExperince", TotalExperince);
    v("Permanant", Permanant);
    v("SuscriptionStartDateTime", SuscriptionStartDateTime);
  }
};

struct AchivementEarned {
  int ID = 0;
  int ReciveDate = 0;
  int Quantity = 0;

  template <class V>
  void Fields(V& v) {
    v("ID", ID);
    v("ReciveDate", ReciveDate);
    v("Quantity", Quantity);
  }
};

struct InventoryItems {
  int ID = 0;
  int Date = 0;

  template <class V>
  void Fields(V& v) {
    v("ID", ID);
    v("Date", Date);
  }
};

struct ReceviedMails {
  int mailType = 0;
  int ReciveDate = 0;
  int DateTime = 0;
  std::string Heading;
  std::string Subject;
  std::string Content;

  template <class V>
  void Fields(V& v) {
    v("mailType", mailType);
    v("ReciveDate", ReciveDate);
    v("DateTime", DateTime);
    v("Heading", Heading);
    v("Subject", Subject);
    v("Content", Content);
  }
};

using GunList = std::vector<std::shared_ptr<BoughtGuns>>;
using CharacterList = std::vector<std::shared_ptr<PurchasedCharacter>>;

// The profile record. Fields the game does not use are carried: kept as the last reply or the stored
// record gave them and written back unchanged.
struct UserSignUPPayload {
  int id = 0;
  std::string facebook_id;
  std::string social_type;
  std::string name;
  std::string username;
  std::string mobile;
  std::string email;
  std::string device_id;
  std::string device_type;
  std::string device_token;
  std::string user_type;
  std::string is_online;
  std::string profile_img;
  std::string status;
  std::string last_login;
  std::string current_login;
  std::string auth_token;  // a secret: never logged
  int age = 0;
  std::string loginReward;
  int maxKills = 0;
  int totalPlayedTime = 0;
  int playerLevel = 0;
  int playerEXPLevel = 0;
  int Rank = 0;
  int maxKill = 0;
  int maxDeath = 0;
  int basicCurrency = 0;
  int premiumCurrency = 0;
  int equipedGunId = 0;
  int equipedDressId = 0;
  int equipedCharacterId = 0;
  int equipedLoadOutId = 0;
  std::vector<int> BoughtCharacterIDs;
  std::vector<int> BoughtEmotesIDs;
  std::vector<int> BoughtclothingIDs;
  CharacterList boughtCharacter;
  std::vector<AchivementEarned> Achivement;
  std::vector<InventoryItems> InventoryItem;
  std::vector<ReceviedMails> Mails;
  GunList ownedGuns;

  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("facebook_id", facebook_id);
    v("social_type", social_type);
    v("name", name);
    v("username", username);
    v("mobile", mobile);
    v("email", email);
    v("device_id", device_id);
    v("device_type", device_type);
    v("device_token", device_token);
    v("user_type", user_type);
    v("is_online", is_online);
    v("profile_img", profile_img);
    v("status", status);
    v("last_login", last_login);
    v("current_login", current_login);
    v("auth_token", auth_token);
    v("age", age);
    v("loginReward", loginReward);
    v("maxKills", maxKills);
    v("totalPlayedTime", totalPlayedTime);
    v("playerLevel", playerLevel);
    v("playerEXPLevel", playerEXPLevel);
    v("Rank", Rank);
    v("maxKill", maxKill);
    v("maxDeath", maxDeath);
    v("basicCurrency", basicCurrency);
    v("premiumCurrency", premiumCurrency);
    v("equipedGunId", equipedGunId);
    v("equipedDressId", equipedDressId);
    v("equipedCharacterId", equipedCharacterId);
    v("equipedLoadOutId", equipedLoadOutId);
    v("BoughtCharacterIDs", BoughtCharacterIDs);
    v("BoughtEmotesIDs", BoughtEmotesIDs);
    v("BoughtclothingIDs", BoughtclothingIDs);
    v("boughtCharacter", boughtCharacter);
    v("Achivement", Achivement);
    v("InventoryItem", InventoryItem);
    v("Mails", Mails);
    v("ownedGuns", ownedGuns);
  }
};

// A reply envelope of the backend. The payload is the profile record in `UserSignUP` (login, profile
// fetch, uploads; also the form in which the whole profile is stored locally) and a text in
// `UserLogin` (the registration's reply).
template <class Payload>
struct ReplyEnvelope {
  Payload payload{};
  std::string message;
  std::string dev_message;
  std::string type;  // "SUCCESS" or "ERROR"
  int code = 0;

  template <class V>
  void Fields(V& v) {
    v("payload", payload);
    v("message", message);
    v("dev_message", dev_message);
    v("type", type);
    v("code", code);
  }
};

using UserSignUP = ReplyEnvelope<UserSignUPPayload>;
using UserLogin = ReplyEnvelope<std::string>;

// JSON text of a record: keys in declaration order, no whitespace; texts that are not valid UTF-8 have
// the bad bytes replaced.
std::string ToJsonText(const UserSignUP& record);
std::string ToJsonText(const UserLogin& record);
std::string ToJsonText(const UserSignUPPayload& record);
std::string ToJsonText(const BoughtGuns& record);
std::string ToJsonText(const PurchasedCharacter& record);
// "[" + the objects of the entries in list order, separated by "," + "]"; "[]" for an empty list.
std::string ToJsonArrayText(const GunList& list);
std::string ToJsonArrayText(const CharacterList& list);

// Reads a record from JSON text into `out` (which is first reset to a newly made record). False, with
// `out` left newly made, when the text is not a JSON object; `error` then says why.
bool FromJsonText(std::string_view text, UserSignUP& out, std::string* error = nullptr);
bool FromJsonText(std::string_view text, UserLogin& out, std::string* error = nullptr);
bool FromJsonText(std::string_view text, UserSignUPPayload& out, std::string* error = nullptr);

}  // namespace vekt
