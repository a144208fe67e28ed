// The owner's customizer choice on its guns: shown on its first-person gun, changing the gun's
// handling while shown, and seen on the third-person model on every other client, late joiners too.
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/combat/gun.h"
#include "game/store/customizer_weapon.h"
#include "game/store/game_shop.h"
#include "game/store/store_terminal.h"
#include "platform/prefs.h"
#include "platform/presentation.h"
#include "player/player_fixture.h"

namespace vekt::test {
namespace {

kz_CustomizerWeapon& ThirdPersonM4(CombatRoom& room, int viewer, int owner) {
  for (const Ref<kz_NetworkGun>& g :
       room.CopyOf(viewer, owner)->GetComponent<kz_PlayerNetwork>()->NetworkGuns)
    if (g && g->GetWeaponID() == 0) return *g->GetComponent<kz_CustomizerWeapon>();
  ADD_FAILURE() << "no third-person M4";
  std::abort();
}

std::string Shown(const CustomizerAttachments& a) {
  std::string out;
  for (const auto* list : {&a.Suppressers, &a.Sights, &a.Foregrips, &a.Magazines}) {
    for (const CustomizerModelInfo& m : *list) out += m.Model && m.Model->activeSelf() ? '1' : '0';
    out += ' ';
  }
  return out;
}

TEST(CustomizerSync, TheOwnersChoiceShowsOnItsGunHereAndOnItsModelEverywhereElse) {
  CombatRoom room({"Ann", "Ben", "Cid"});
  ASSERT_TRUE(room.Meet({1}));
  // Ann chose in the lobby: suppressor, 4x scope, standard grip, extended magazine, the arctic camo.
  room.world(0).prefs().SetString("cmz.att.M4", "1,2,0,1,3");
  PlayedPlayer ann(room, 0);
  kz_Gun& gun = room.Give(0, 0);
  room.Step(3);

  auto& fp = *gun.GetComponent<kz_CustomizerWeapon>();
  EXPECT_EQ(Shown(fp.Attachments), "01 001 10 01 ");
  EXPECT_EQ(fp.CamoRender.Render->material, "m4_arctic");
  EXPECT_EQ(gun.bulletsPerClip, 40) << "the extended magazine";
  EXPECT_EQ(gun.FireSound, "m4_suppressed");
  EXPECT_EQ(gun.AimZoom, 4);

  kz_CustomizerWeapon& onBen = ThirdPersonM4(room, 1, 0);
  EXPECT_EQ(Shown(onBen.Attachments), "01 001 10 01 ");
  EXPECT_EQ(onBen.CamoRender.Render->material, "m4_arctic");

  // A player who joins later is sent the choice when entering.
  ASSERT_TRUE(room.JoinLate(2));
  ASSERT_TRUE(room.StepUntil(
      [&] { return room.CopyOf(2, 0) && Shown(ThirdPersonM4(room, 2, 0).Attachments) == "01 001 10 01 "; },
      60));
  EXPECT_EQ(ThirdPersonM4(room, 2, 0).CamoRender.Render->material, "m4_arctic");

  // Only the owner's word counts.
  {
    World::Scope scope(room.world(1));
    kz_PlayerNetwork& copy = *room.CopyOf(1, 0)->GetComponent<kz_PlayerNetwork>();
    NetMessageInfo info;
    info.sender = room.client(1).PlayerByActor(room.client(2).LocalPlayer().ActorNumber());
    info.view = copy.GetComponent<NetworkView>();
    copy.RPCSyncCustomizer(0, "0,0,0,0,0", info);
  }
  EXPECT_EQ(Shown(onBen.Attachments), "01 001 10 01 ");
}

TEST(CustomizerSync, AnAttachmentChangesTheHandlingOnlyWhileItIsShown) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  room.world(0).prefs().SetString("cmz.att.M4", "1,0,1,1,0");
  PlayedPlayer ann(room, 0);
  kz_Gun& gun = room.Give(0, 0);
  room.Step(2);
  auto& fp = *gun.GetComponent<kz_CustomizerWeapon>();
  const Vector2 base{0.005f, 0.05f};
  // Suppressor +0.002 and grip −0.002 cancel; the magazine adds 10.
  EXPECT_EQ(gun.bulletsPerClip, 40);
  EXPECT_NEAR(gun.spreadMinMax.x, base.x, 1e-6);

  // Putting the gun away and taking it out again does not add the magazine twice.
  gun.gameObject().SetActive(false);
  EXPECT_EQ(gun.bulletsPerClip, 30);
  EXPECT_EQ(gun.FireSound, "m4_fire");
  gun.gameObject().SetActive(true);
  room.Step(1);
  EXPECT_EQ(gun.bulletsPerClip, 40);

  // Another choice: the standard magazine and no grip; the suppressor's spread stays.
  fp.ApplyAttachments(CustomizerSelection{1, 0, 0, 0, 0});
  EXPECT_EQ(gun.bulletsPerClip, 30);
  EXPECT_NEAR(gun.spreadMinMax.x, base.x + 0.002f, 1e-6);
  EXPECT_NEAR(gun.spreadMinMax.y, base.y + 0.002f, 1e-6);
  fp.ApplyAttachments(CustomizerSelection{0, 1, 0, 0, 0});
  EXPECT_NEAR(gun.spreadMinMax.x, base.x, 1e-6);
  EXPECT_EQ(gun.FireSound, "m4_fire");
  EXPECT_EQ(gun.AimPosition, (Vector3{0, -0.1f, 0.3f})) << "the red dot's aim";
}

TEST(CharacterChoice, TheCharacterSelectedInTheStoreIsTheNextMatchsPlayerTemplate) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  World& w = room.world(0);
  World::Scope scope(w);
  {
    World::Batch batch(w);
    GameObject& managers = w.CreateObject("AppManager");
    managers.AddComponent<AppManager>().UseAPI = false;
    managers.AddComponent<PlayerInfo>();
    managers.AddComponent<GameShop>();
  }
  PlayerInfo& info = *AppManager::PlayerInfoInstance();
  info.GetUserData();
  auto legion = std::make_shared<PurchasedCharacter>();
  legion->CharacterId = 1;
  legion->Permanant = true;
  info.PlayerCharcters.push_back(legion);
  ASSERT_EQ(room.manager(0).CharacterTemplate(Team::All, false), "Alex");

  StoreTerminal store(w);
  ASSERT_TRUE(store.ready());
  EXPECT_EQ(store.Select("Legion"), "selected Legion");
  const std::string name = room.manager(0).CharacterTemplate(Team::All, false);
  EXPECT_EQ(name, kz_GameData::Of(w).Legion);
  GameObject* player = room.Spawn(0, {0, 0, 0}, 0, Team::All, name);
  ASSERT_TRUE(player);
  EXPECT_EQ(room.CopyOf(1, 0)->name(), player->name());
}

}  // namespace
}  // namespace vekt::test
