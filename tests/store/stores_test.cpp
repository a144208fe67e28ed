// The character store, the gun cards and the customizer screen, on the lobby's store screens as the
// content lays them out, with the wallet and the confirmation box of the economy's rig.
#include "backend.h"
#include "game/store/character_buy_ui.h"
#include "game/store/customizer_screen.h"
#include "game/store/store_content.h"
#include "game/store/store_pref_keys.h"
#include "game/store/store_terminal.h"
#include "game/store/weapon_store.h"
#include "platform/content.h"
#include "platform/presentation.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

// The rig clock's starting time, in the text form a month's purchase stores as its start date.
// Purchases made before a test advances the clock carry exactly this stamp.
constexpr const char* kRigStamp = "03/07/2024 14:05:09";

// The store screens of the lobby (content/templates/StoreScreens.json) on the economy's rig, with a
// weapon catalogue of three guns: M4 (id 0, owned for good by the default profile), AK, Glock.
struct Stores {
  // Without options the store runs in local mode; the tests that need a server pass its link
  // instead.
  explicit Stores(RigOptions options = RigOptions{.useApi = false}) : s(options) {
    World& w = s.world();
    RegisterStoreContent(w.content());
    // Replaces the catalogue's source before the screens exist, so that the cards and lists they
    // build come from these three guns. A gun's id is its place in the list: M4 is 0, AK is 1 and
    // Glock is 2.
    w.Statics<StoreWeaponCatalogue>().read = [] {
      return std::vector<StoreGunInfo>{
          {"M4", "icon_m4", 1200}, {"AK", "icon_ak", 1300}, {"Glock", "icon_glock", 300}};
    };
    screens = w.Instantiate("StoreScreens", {0, 0, 0}, {1, 0, 0, 0});
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(screens) << Dump(w.log());
    w.Step(kDt);
  }
  // Makes a logged error fail every test that builds a Stores, even when its own checks pass. A
  // test that builds several gets the check once for each.
  ~Stores() { EXPECT_EQ(s.world().log().CountLevel(LogLevel::Error), 0u) << Dump(s.world().log()); }

  template <class T>
  T& Open(const char* name) {
    // The name is a path below the template's root, and T must sit on that very object. Activating
    // comes before the return, so the screen has been switched on by the time a test reads its
    // lists.
    GameObject& go = screens->transform().Find(name)->gameObject();
    go.SetActive(true);
    return *go.GetComponent<T>();
  }
  PlayerInfo& info() { return s.info(); }
  World& world() { return s.world(); }
  // A guest login on the rig's device, and every follow-up answered.
  bool SignIn() {
    s.rig.api->UserLogin("", "", "", false);
    // The first pump waits for the token, the second for the requests that the login sets off. If
    // no token arrives, the second is skipped and the result is false.
    return s.rig.PumpUntil([&] { return !s.rig.StoredToken().empty(); }) && s.rig.PumpUntilIdle();
  }
  GunBuyMessageBox& box() { return *s.box; }
  // Null means the player has no record for this id, which the tests read as never bought or run
  // out.
  std::shared_ptr<PurchasedCharacter> Character(int id) {
    for (auto& c : info().PlayerCharcters)
      if (c->CharacterId == id) return c;
    return nullptr;
  }

  StoreRig s;
  // Owned by the world inside s, not by this struct.
  GameObject* screens = nullptr;
};

// Follows one character from its price through the purchase to selection, reload and reopening.
// The 1200 VP equal the price, which covers the exact-balance edge, and with 0 coins the purchase
// for good has to be paid in VP alone.
TEST(CharacterStore, TheCarouselWrapsAndExactlyEnoughVPBuysForGood) {
  Stores st;
  st.s.LocalProfile(0, 1200);
  auto& ui = st.Open<CharacterBuyUI>("CharacterStore");
  ASSERT_EQ(ui.BoughtModel.size(), 3u);
  // Alex comes with the profile, selected.
  EXPECT_EQ(ui.HeroName->text(), "Alex");
  EXPECT_EQ(ui.PriceText->text(), "Selected");
  EXPECT_FALSE(ui.Buybutton->interactable);
  // One step back from index 0 of 3 wraps to 2, Jazz. Two steps forward then pass 0 and stop at 1,
  // Legion, so the wrap is covered in both directions.
  ui.ActivatePreviousModel();
  EXPECT_EQ(ui.HeroName->text(), "Jazz");
  ui.ActivateNextModel();
  ui.ActivateNextModel();
  EXPECT_EQ(ui.CurrentEquipModel, 1);
  EXPECT_EQ(ui.HeroName->text(), "Legion");
  EXPECT_EQ(ui.PriceText->text(), "Price: 1200");
  // Exactly one model may be visible, the one whose ModelID is the current index.
  for (const PurchaseableModel& m : ui.BoughtModel)
    EXPECT_EQ(m.Model->activeSelf(), m.ModelID == 1) << m.ModelName;
  EXPECT_EQ(ui.CurrentModel.ModelAnimator->currentState(), "StandIdle2");

  ASSERT_TRUE(ui.Buybutton->Click());
  // The first box asks for the term: Accept is for good, Deny is a month. The same two buttons
  // then serve the confirmation, so a purchase takes two clicks in the box.
  ASSERT_TRUE(st.box().Accept->Click());  // "Buy permanently"
  EXPECT_EQ(st.box().Message->text(), store_gate::kConfirm);
  ASSERT_TRUE(st.box().Accept->Click());
  EXPECT_EQ(st.info().PlayerOwnedPremiumCurrency, 0);
  ASSERT_TRUE(st.Character(1));
  EXPECT_TRUE(st.Character(1)->Permanant);
  // A purchase for good has no start date, since there is nothing to run out.
  EXPECT_EQ(st.Character(1)->SuscriptionStartDateTime, "");
  // Buying does not select. The button changes from the price to "Select" and needs another click.
  EXPECT_EQ(ui.PriceText->text(), "Select");
  EXPECT_TRUE(ui.Buybutton->interactable);

  // Selecting costs nothing and moves the one selection.
  ASSERT_TRUE(ui.Buybutton->Click());
  EXPECT_EQ(ui.PriceText->text(), "Selected");
  EXPECT_FALSE(ui.Buybutton->interactable);
  EXPECT_EQ(st.info().PlayerEquipedCharacterID, 1);
  EXPECT_FALSE(st.Character(0)->Selected);
  EXPECT_FALSE(st.box().isShown());

  // Kept: the next load of the stored profile has the character, selected.
  st.info().GetUserData();
  ASSERT_TRUE(st.Character(1));
  EXPECT_TRUE(st.Character(1)->Selected);
  EXPECT_EQ(st.info().PlayerEquipedCharacterID, 1);

  // Opening the screen again starts at the first character.
  ui.gameObject().SetActive(false);
  // Closing the screen also hides the model it was showing, here index 1.
  EXPECT_FALSE(ui.BoughtModel[1].Model->activeSelf());
  ui.gameObject().SetActive(true);
  // The carousel starts at 0 even though the selected character is the one at index 1.
  EXPECT_EQ(ui.CurrentEquipModel, 0);
  EXPECT_TRUE(ui.BoughtModel[0].Model->activeSelf());
}

// 1199 coins against a price of 1200, with 5000 VP beside them: the other currency must not make
// up for the missing coin.
TEST(CharacterStore, AMonthOneCoinShortShowsTheGateTextAndChangesNothing) {
  Stores st;
  st.s.LocalProfile(1199, 5000);
  auto& ui = st.Open<CharacterBuyUI>("CharacterStore");
  ui.ActivateNextModel();
  ASSERT_TRUE(ui.Buybutton->Click());
  ASSERT_TRUE(st.box().Deny->Click());  // "1 Month Subscription"
  EXPECT_EQ(st.box().Message->text(), store_gate::kShortCoins);
  // On the shortage text, Deny just closes the box. The balances, the records and the price shown
  // must all be as they were before the first click.
  ASSERT_TRUE(st.box().Deny->Click());
  EXPECT_FALSE(st.box().isShown());
  EXPECT_EQ(st.info().PlayerOwnedBasicCurrency, 1199);
  EXPECT_EQ(st.info().PlayerOwnedPremiumCurrency, 5000);
  EXPECT_FALSE(st.Character(1));
  EXPECT_EQ(ui.PriceText->text(), "Price: 1200");
}

// The same month is bought in two fresh worlds. After 30 days and one minute only 30 whole days
// have passed and the character stays; after 31 days and one minute the count is past thirty and
// the load drops the record.
TEST(CharacterStore, AMonthEndsAtTheFirstLoadPastThirtyWholeDaysAndThePlayerFallsBackToTheFirst) {
  for (int days : {30, 31}) {
    SCOPED_TRACE(days);
    // Built inside the loop, so that each case starts with its own clock and wallet.
    Stores st;
    st.s.LocalProfile(1200, 0);
    auto& ui = st.Open<CharacterBuyUI>("CharacterStore");
    ui.ActivateNextModel();
    ASSERT_TRUE(ui.Buybutton->Click());
    ASSERT_TRUE(st.box().Deny->Click());
    ASSERT_TRUE(st.box().Accept->Click());
    ASSERT_TRUE(st.Character(1));
    EXPECT_EQ(st.Character(1)->SuscriptionStartDateTime, kRigStamp);
    EXPECT_EQ(st.info().PlayerOwnedBasicCurrency, 0);
    ASSERT_TRUE(ui.Buybutton->Click());  // select
    ASSERT_EQ(st.info().PlayerEquipedCharacterID, 1);

    st.s.rig.clock().Advance(std::chrono::hours(24 * days) + std::chrono::minutes(1));
    // Moving the clock is not enough by itself: the expiry shows once the profile is loaded again.
    st.info().GetUserData();
    EXPECT_EQ(static_cast<bool>(st.Character(1)), days == 30);
    EXPECT_EQ(st.info().PlayerEquipedCharacterID, days == 30 ? 1 : 0);
    // Legion was the selected character, so losing it has to move the selection back to Alex, id
    // 0. In the 30-day case it stays on Legion.
    if (days == 31) {
      EXPECT_TRUE(st.Character(0)->Selected);
    }
  }
}

// Finds a card by its gun's name. ADD_FAILURE does not end the test and a reference has to be
// returned, so a miss is reported and the first card handed back; the loadout must therefore hold
// at least one card.
kz_ClassInfoUI& Card(kz_ClassCustomize& loadout, const char* name) {
  for (const auto& card : loadout.Cards)
    if (card->GunName == name) return *card;
  ADD_FAILURE() << "no card for " << name;
  return *loadout.Cards.front();
}

// Takes the AK through all its states. The wallet holds its price once in each currency, 1300
// coins for the month and 1300 VP for the purchase for good, so each balance ends at exactly 0.
TEST(GunCards, AGunGoesFromLockedToAMonthToForGoodAndIsEquippedFromItsCard) {
  Stores st;
  st.s.LocalProfile(1300, 1300);
  auto& loadout = st.Open<kz_ClassCustomize>("ClassLoadout");
  ASSERT_EQ(loadout.Cards.size(), 3u);
  kz_ClassInfoUI& m4 = Card(loadout, "M4");
  // The M4 comes with the profile for good, so it can be equipped at once and has no overlay.
  EXPECT_TRUE(m4.button->interactable);
  EXPECT_FALSE(m4.LevelLock->gameObject().activeSelf());
  kz_ClassInfoUI& ak = Card(loadout, "AK");
  EXPECT_EQ(ak.NameText->text(), "AK");
  EXPECT_EQ(ak.LockedText->text(), "PRICE: $1300");
  EXPECT_EQ(ak.Icon->sprite, "icon_ak");
  EXPECT_FALSE(ak.button->interactable);
  EXPECT_TRUE(ak.LevelLock->gameObject().activeSelf());
  EXPECT_EQ(ak.LevelLock->anchorMin, (Vector2{0, 0}));

  // A month with exactly the price in coins: selectable, the overlay shrunk but still selling.
  ASSERT_TRUE(ak.BuyButton->Click());
  ASSERT_TRUE(st.box().Deny->Click());
  ASSERT_TRUE(st.box().Accept->Click());
  EXPECT_EQ(st.info().PlayerOwnedBasicCurrency, 0);
  // Held across the second purchase: going from a month to for good must change this very record,
  // not add another one.
  auto record = st.info().ReturnBoughtGun(1);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->Permanant);
  EXPECT_EQ(record->SuscriptionStartDateTime, kRigStamp);
  ASSERT_TRUE(record->Attachments);
  // A newly bought gun already has one silencer entry, the default item.
  EXPECT_EQ(record->Attachments->Silencer.size(), 1u);
  EXPECT_TRUE(ak.button->interactable);
  EXPECT_TRUE(ak.LevelLock->gameObject().activeSelf());
  // Anchors are fractions of the parent. From x 0.7 to 1 at full height the overlay takes the
  // right-hand 30 %, whereas the locked card's overlay started at x 0.
  EXPECT_EQ(ak.LevelLock->anchorMin, (Vector2{0.7f, 0}));
  EXPECT_EQ(ak.LevelLock->anchorMax, (Vector2{1, 1}));

  // For good: the stamp is cleared and the overlay goes.
  ASSERT_TRUE(ak.BuyButton->Click());
  ASSERT_TRUE(st.box().Accept->Click());
  ASSERT_TRUE(st.box().Accept->Click());
  EXPECT_EQ(st.info().PlayerOwnedPremiumCurrency, 0);
  EXPECT_TRUE(record->Permanant);
  EXPECT_EQ(record->SuscriptionStartDateTime, "");
  EXPECT_FALSE(ak.LevelLock->gameObject().activeSelf());
  // The M4 from the profile and the AK. A second record from the second AK purchase would make it
  // three.
  EXPECT_EQ(st.info().PlayersGun.size(), 2u) << "one record per gun";

  // Equipping puts it in the slot and in the lobby character's hands.
  ASSERT_TRUE(ak.button->Click());
  EXPECT_EQ(st.info().PlayerCurrentEquipGun, 1);
  // The lobby's guns are child objects named after the catalogue's guns. Equipping shows the one
  // whose name matches and hides the others.
  GameObject& lobbyGuns = st.screens->transform().Find("LobbyCharacter/Guns")->gameObject();
  EXPECT_TRUE(lobbyGuns.transform().Find("AK")->gameObject().activeSelf());
  EXPECT_FALSE(lobbyGuns.transform().Find("M4")->gameObject().activeSelf());
  EXPECT_EQ(st.s.rig.prefs().GetString(store_pref_keys::kSavedGun), "AK");

  // A name no lobby gun has hides them all.
  st.screens->transform()
      .Find("LobbyCharacter")
      ->gameObject()
      .GetComponent<EquipMainGun>()
      ->OnGunEquip("Glock");
  EXPECT_FALSE(lobbyGuns.transform().Find("AK")->gameObject().activeSelf());
  EXPECT_TRUE(lobbyGuns.transform().Find("Glock")->gameObject().activeSelf());
  st.screens->transform()
      .Find("LobbyCharacter")
      ->gameObject()
      .GetComponent<EquipMainGun>()
      ->OnGunEquip("Nothing");
  // A name without a match must not log an error either, or the check in the destructor of Stores
  // would fail the test.
  for (Transform* gun : lobbyGuns.transform().children())
    EXPECT_FALSE(gun->gameObject().activeSelf()) << gun->gameObject().name();
}

// A backend on a database file of the test's directory.
std::unique_ptr<backend::BackendServer> StartBackend(const TempDir& dir,
                                                     std::function<void(std::string_view)> log) {
  backend::BackendOptions o;
  // Port 0 lets the system pick a free port, so callers take the address from base_url().
  o.port = 0;
  // The file belongs to the caller's directory, which lets a second server started on the same
  // directory find the accounts of the first.
  o.db_url = "sqlite:" + (dir.path() / "accounts.sqlite3").string();
  o.content_dir = MakeWorld()->contentDir().string();
  o.threads = 4;
  o.log = std::move(log);
  std::string error;
  // Null on failure, with the reason in error. The EXPECT reports it here, and callers still have
  // to stop on a null server themselves.
  auto server = backend::BackendServer::Start(std::move(o), error);
  EXPECT_TRUE(server) << error;
  return server;
}

// Buys the Glock for a month through a running server, restarts that server on the same database
// and signs in again from a second rig. This shows both that the purchase is sent once and that it
// is stored.
TEST(GunCards, AGunBoughtInBackendModeIsUploadedOnceAndComesBackWithTheNextLogin) {
  TempDir dir;
  // The server runs with four threads, so the log callback counts under this lock. The test reads
  // the count only after Stop.
  std::mutex lines;
  int uploads = 0;
  auto server = StartBackend(dir, [&](std::string_view line) {
    std::lock_guard lock(lines);
    if (line.find("/api/v1/user/addGun 200") != std::string_view::npos) ++uploads;
  });
  ASSERT_TRUE(server);
  {
    // The inner scope ends this rig while its server is still running.
    Stores st(RigOptions{.link = server->base_url()});
    ASSERT_TRUE(st.SignIn()) << Dump(st.world().log());
    // The starting balance comes from the backend, so the test checks the difference. It must be
    // at least 300, the Glock's price.
    const int coins = st.info().PlayerOwnedBasicCurrency;
    ASSERT_GE(coins, 300);
    auto& loadout = st.Open<kz_ClassCustomize>("ClassLoadout");
    kz_ClassInfoUI& glock = Card(loadout, "Glock");
    ASSERT_TRUE(glock.BuyButton->Click());
    ASSERT_TRUE(st.box().Deny->Click());
    ASSERT_TRUE(st.box().Accept->Click());
    // The upload goes out asynchronously; the world is pumped until it has been answered, before
    // the rig goes away.
    ASSERT_TRUE(st.s.rig.PumpUntilIdle());
    EXPECT_EQ(st.info().PlayerOwnedBasicCurrency, coins - 300);
    EXPECT_EQ(st.s.rig.lobby->signOuts, 0) << Dump(st.world().log());
  }
  server->Stop();  // flushes the request log
  EXPECT_EQ(uploads, 1);
  server = StartBackend(dir, [](std::string_view) {});
  ASSERT_TRUE(server);
  // A new world signs in as the same guest, so the gun found below has come from the database
  // file.
  Stores again(RigOptions{.link = server->base_url()});
  ASSERT_TRUE(again.SignIn());
  auto glock = again.info().ReturnBoughtGun(2);
  ASSERT_TRUE(glock) << "the bought gun survives a new login on a restarted backend";
  EXPECT_FALSE(glock->Permanant);
  EXPECT_EQ(glock->SuscriptionStartDateTime, kRigStamp);
}

// Works as Card does, on the customizer's weapon list, which must not be empty either.
kz_CustomizerInfoButton& WeaponEntry(kz_CustomizerManager& m, const char* name) {
  for (const auto& b : m.WeaponButtons)
    if (b->customizerWeapon->WeaponName == name) return *b;
  ADD_FAILURE() << "no weapon entry " << name;
  return *m.WeaponButtons.front();
}

// Goes from picking a weapon through buying one item for good and renewing another for a month to
// saving the choice. The 400 VP are exactly the Suppressor's price, and there are no coins until
// the test adds some for the month.
TEST(Customizer, OnlyOwnedGunsArePickedAndTheirItemsShowOwnershipAndSell) {
  Stores st;
  st.s.LocalProfile(0, 400);
  auto& screen = st.Open<kz_CustomizerManager>("Customizer");
  ASSERT_EQ(screen.WeaponButtons.size(), 3u);
  kz_CustomizerInfoButton& ak = WeaponEntry(screen, "AK");
  // Status 1 goes with a gun the player has no record for, and 0 with one that can be picked. A
  // click on a locked entry must leave current() null.
  EXPECT_EQ(ak.lockedStatus, 1);
  EXPECT_EQ(ak.lockedText->text(), "Gun Not Bought");
  EXPECT_TRUE(ak.lockedUI->activeSelf());
  ak.button->Click();
  EXPECT_EQ(screen.current(), nullptr) << "a gun the player does not own is not pickable";

  kz_CustomizerInfoButton& m4 = WeaponEntry(screen, "M4");
  EXPECT_EQ(m4.lockedStatus, 0);
  ASSERT_TRUE(m4.button->Click());
  ASSERT_EQ(screen.current(), m4.customizerWeapon.get());
  EXPECT_TRUE(m4.customizerWeapon->gameObject().activeSelf());
  EXPECT_FALSE(ak.customizerWeapon->gameObject().activeSelf());
  // The entry of the weapon being customized is disabled for as long as it is the current one.
  EXPECT_FALSE(m4.button->interactable);
  EXPECT_EQ(st.info().SelectedGun->GunId, 0);

  // The first index is the kind, in the same order as the ids of a saved selection: 0 suppressors,
  // 1 sights, 2 foregrips, 3 magazines, 4 camos.
  auto& suppressors = screen.ItemButtons[0];
  ASSERT_EQ(suppressors.size(), 2u);
  EXPECT_EQ(screen.ItemButtons[1].size(), 3u);
  EXPECT_EQ(screen.ItemButtons[4].size(), 5u);
  // The default attachment comes with the gun but not for good: a reduced overlay, for sale.
  kz_AttachmentInfoButton& bare = *suppressors[0];
  // Locked does not mean unavailable. It stays true for an item held for a month on a gun owned
  // for good, which keeps the purchase for good on offer.
  EXPECT_TRUE(bare.Locked);
  EXPECT_TRUE(bare.blockUI->gameObject().activeSelf());
  EXPECT_EQ(bare.blockUI->anchorMin, (Vector2{0.7f, 0}));
  EXPECT_TRUE(bare.BuyButton->interactable);
  // The camo's reduced overlay is the bottom 30 %.
  EXPECT_EQ(screen.ItemButtons[4][0]->blockUI->anchorMax, (Vector2{1, 0.3f}));
  EXPECT_EQ(screen.ItemButtons[4][1]->CamoImg->texture, "camo_desert");

  kz_AttachmentInfoButton& suppressor = *suppressors[1];
  EXPECT_EQ(suppressor.m_Text->text(), "Suppressor");
  EXPECT_EQ(suppressor.PriceText->text(), "400");
  EXPECT_TRUE(suppressor.Locked);
  // An item without a record has its overlay starting at the left edge, not at 0.7 like the
  // default one.
  EXPECT_EQ(suppressor.blockUI->anchorMin, (Vector2{0, 0}));
  EXPECT_FALSE(suppressor.button->interactable) << "not owned: nothing to equip";

  // Exactly the price in VP buys it for good: the array grows by one and the item is equipped.
  ASSERT_TRUE(suppressor.BuyButton->Click());
  // On a gun owned for good the box offers both terms, with the purchase for good on Accept.
  EXPECT_EQ(st.box().AcceptMessage->text(), store_gate::kBuyPermanently);
  ASSERT_TRUE(st.box().Accept->Click());
  ASSERT_TRUE(st.box().Accept->Click());
  EXPECT_EQ(st.info().PlayerOwnedPremiumCurrency, 0);
  // The reference points into the gun's record, which the player's list keeps alive after this
  // statement.
  const auto& silencers = st.info().ReturnBoughtGun(0)->Attachments->Silencer;
  ASSERT_EQ(silencers.size(), 2u);
  // In an attachment entry GunId holds the item's id, so 1 stands for the Suppressor here and not
  // for the AK.
  EXPECT_EQ(silencers[1].GunId, 1);
  EXPECT_TRUE(silencers[1].Permanant);
  EXPECT_FALSE(suppressor.Locked);
  EXPECT_FALSE(suppressor.blockUI->gameObject().activeSelf());
  EXPECT_EQ(screen.current()->AttachmentsIds[0], 1);
  EXPECT_TRUE(screen.separated);
  const auto& models = screen.current()->Attachments.Suppressers;
  EXPECT_FALSE(models[0].Model->activeSelf());
  EXPECT_TRUE(models[1].Model->activeSelf());

  // The default one again, for a month: the entry is renewed, the array does not grow.
  st.info().PlayerOwnedBasicCurrency = 400;
  ASSERT_TRUE(bare.BuyButton->Click());
  ASSERT_TRUE(st.box().Deny->Click());
  ASSERT_TRUE(st.box().Accept->Click());
  ASSERT_EQ(st.info().ReturnBoughtGun(0)->Attachments->Silencer.size(), 2u);
  EXPECT_EQ(st.info().ReturnBoughtGun(0)->Attachments->Silencer[0].SuscriptionStartDateTime, kRigStamp);

  // Saved per weapon name, with the weapon's place in the catalogue.
  screen.Save();
  EXPECT_TRUE(screen.Loading->activeSelf());
  // All zeros although the Suppressor was fitted earlier: buying the month for the default item
  // fitted that one again.
  EXPECT_EQ(st.s.rig.prefs().GetString("cmz.att.M4"), "0,0,0,0,0");
  ASSERT_TRUE(suppressor.button->Click());
  screen.Save();
  EXPECT_EQ(st.s.rig.prefs().GetString("cmz.att.M4"), "1,0,0,0,0");
  // The fallback of -1 tells a key that was never written from the M4's own index, 0.
  EXPECT_EQ(st.s.rig.prefs().GetInt(kz_CustomizerData::CURRENT_CUSTOMIZER, -1), 0);
  // The loading display goes away as frames pass, not when Save returns; 61 frames are enough.
  Step(st.world(), 61);
  EXPECT_FALSE(screen.Loading->activeSelf());
}

// On a gun held for a month the box skips the choice of term and goes straight to the coins. The
// item costs 300, so 299 coins fall one short and 300 leave 0, while the 5000 VP must stay
// untouched.
TEST(Customizer, OnAGunHeldForAMonthAnItemIsOfferedOnlyForAMonth) {
  Stores st;
  st.s.LocalProfile(299, 5000);
  // The record is put into the profile directly, without a purchase. The test keeps its own
  // pointer to it and reads the bought item from there at the end.
  auto ak = std::make_shared<BoughtGuns>();
  ak->GunId = 1;
  ak->SuscriptionStartDateTime = kRigStamp;
  ak->Attachments.emplace();
  st.info().PlayersGun.push_back(ak);
  auto& screen = st.Open<kz_CustomizerManager>("Customizer");
  ASSERT_TRUE(WeaponEntry(screen, "AK").button->Click());
  // Kind 2 is the foregrips, and what is bought there lands in the record's Body list.
  kz_AttachmentInfoButton& grip = *screen.ItemButtons[2][1];
  EXPECT_FALSE(grip.PermanentGun);
  ASSERT_TRUE(grip.BuyButton->Click());
  EXPECT_EQ(st.box().Message->text(), store_gate::kShortCoins) << "straight to the coins check";
  // Closes the shortage text, so that the next click on the item starts over with the new balance.
  ASSERT_TRUE(st.box().Deny->Click());
  st.info().PlayerOwnedBasicCurrency = 300;
  ASSERT_TRUE(grip.BuyButton->Click());
  EXPECT_EQ(st.box().Message->text(), store_gate::kConfirm);
  // The plain accept label instead of the offer for good: this is already the confirmation, and a
  // single Accept buys.
  EXPECT_EQ(st.box().AcceptMessage->text(), GunBuyMessageBox::kAcceptLabel);
  ASSERT_TRUE(st.box().Accept->Click());
  EXPECT_EQ(st.info().PlayerOwnedBasicCurrency, 0);
  EXPECT_EQ(st.info().PlayerOwnedPremiumCurrency, 5000);
  ASSERT_EQ(ak->Attachments->Body.size(), 2u);
  EXPECT_FALSE(ak->Attachments->Body[1].Permanant);
  // Owned by a month on a gun held by a month: no overlay.
  EXPECT_FALSE(grip.Locked);
}

// Follows a selection from its text form through the prefs to the models it shows, including ids
// that match nothing.
TEST(CustomizerSelection, TheTextFormAndWhatItShows) {
  struct Case {
    const char* line;
    CustomizerSelection ids;
  };
  // Missing fields are filled with 0, a sixth field is dropped and a negative id is kept. A field
  // that is not a number becomes 0 without moving its neighbours, so "4,x,2" gives 4, 0, 2, 0, 0.
  for (const Case& c :
       {Case{"1,2,0,0,3", {1, 2, 0, 0, 3}}, Case{"", {0, 0, 0, 0, 0}}, Case{"4,x,2", {4, 0, 2, 0, 0}},
        Case{"1,2,3,4,5,6", {1, 2, 3, 4, 5}}, Case{"-1,2", {-1, 2, 0, 0, 0}}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kz_CustomizerData::DecompileLine(c.line), c.ids);
  }
  EXPECT_EQ(kz_CustomizerData::CompileArray({2, 0, 1, 0, 3}), "2,0,1,0,3");

  Stores st;
  World& w = st.s.world();
  // Nothing is saved for the M4 yet, and the load then gives all zeros, the default items.
  EXPECT_EQ(kz_CustomizerData::LoadAttachmentsForWeapon(w, "M4"), (CustomizerSelection{}));
  kz_CustomizerData::SaveAttachmentsForWeapon(w, "M4", {1, 2, 0, 0, 3});
  EXPECT_EQ(kz_CustomizerData::LoadAttachmentsForWeapon(w, "M4"), (CustomizerSelection{1, 2, 0, 0, 3}));

  // The customizer's M4 model shows the stored choice when first shown.
  GameObject& model = st.screens->transform().Find("Customizer/Weapons/M4")->gameObject();
  // The model sits below the Customizer screen, so the screen is opened before the model is
  // activated. The choice has to be in the prefs by then.
  st.Open<kz_CustomizerManager>("Customizer");
  model.SetActive(true);
  auto& weapon = *model.GetComponent<kz_Customizer>();
  // Gives 1 for each visible model and 0 for each hidden one, so {0, 0, 1} means that only the
  // third is shown.
  auto shown = [](const std::vector<CustomizerModelInfo>& list) {
    std::vector<int> out;
    for (const auto& m : list) out.push_back(m.Model->activeSelf() ? 1 : 0);
    return out;
  };
  EXPECT_EQ(shown(weapon.Attachments.Suppressers), (std::vector<int>{0, 1}));
  EXPECT_EQ(shown(weapon.Attachments.Sights), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(shown(weapon.Attachments.Foregrips), (std::vector<int>{1, 0}));
  EXPECT_EQ(shown(weapon.Attachments.Magazines), (std::vector<int>{1, 0}));
  // The last id of the saved 1,2,0,0,3 picks the camo, and 3 is the arctic one.
  EXPECT_EQ(weapon.CamoRender.Render->material, "m4_arctic");
  // An id past its list shows none of that kind; an empty list is skipped; an unknown camo keeps
  // the slot as it was.
  weapon.Attachments.Foregrips.clear();
  // 7 is past the three sights, and the 3 is meant for the foregrips list emptied above. The
  // magazine that follows them must still be applied.
  weapon.Attachments.Apply({1, 7, 3, 0, 0});
  EXPECT_EQ(shown(weapon.Attachments.Sights), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(shown(weapon.Attachments.Magazines), (std::vector<int>{1, 0}));
  // An empty string comes back when the id, here 42, matches no camo.
  EXPECT_EQ(weapon.CamoRender.ApplyCamo(w, "M4", 42), "");
  EXPECT_EQ(weapon.CamoRender.Render->material, "m4_arctic");
}

// The AK has a wrong id and is disabled, Old has left the catalogue and Glock is new. The update
// keeps known entries in their own order, drops Old, changes the AK's id from 5 to its catalogue
// place 1 and appends Glock, enabled.
TEST(ClassWeapons, TheListFollowsTheCatalogue) {
  ClassWeapons list;
  list.AllWeapons = {{"AK", 5, false}, {"Old", 3, true}, {"M4", 0, true}};
  list.UpdateList({{"M4", "", 0}, {"AK", "", 0}, {"Glock", "", 0}});
  ASSERT_EQ(list.AllWeapons.size(), 3u);
  EXPECT_EQ(list.AllWeapons[0].Name, "AK");
  EXPECT_EQ(list.AllWeapons[0].GunID, 1);
  EXPECT_FALSE(list.AllWeapons[0].isEnabled) << "kept as it was, id corrected";
  EXPECT_EQ(list.AllWeapons[1].Name, "M4");
  EXPECT_EQ(list.AllWeapons[2].Name, "Glock");
  EXPECT_EQ(list.AllWeapons[2].GunID, 2);
  EXPECT_TRUE(list.AllWeapons[2].isEnabled);
}

TEST(CustomizerCatalogue, ErrorsNameTheFileAndTheEntry) {
  kz_CustomizerData data;
  std::vector<std::string> errors;
  // The camo refers to GlobalID 3 while GlobalCamos is empty. The message gives the file name as
  // passed in and the full path to the entry.
  EXPECT_FALSE(kz_CustomizerData::Parse(
      R"({"Weapons": [{"WeaponName": "M4", "Camos": [{"Name": "Gold", "GlobalID": 3}]}], "GlobalCamos": []})",
      "store/customizer.json", data, errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0],
            "store/customizer.json: Weapons[0].Camos[0].GlobalID: 3 names no entry of GlobalCamos");
  // Emptied so that the count below belongs to the second text alone.
  errors.clear();
  EXPECT_FALSE(kz_CustomizerData::Parse(R"({"Weapons": [{"GunID": "one"}]})", "c.json", data, errors));
  // Parsing goes on after the first problem, so one short entry can yield two errors.
  EXPECT_EQ(errors.size(), 2u);
}

// Buys and selects by name through the terminal and follows the wallet. Legion's month takes all
// 1200 coins; of the 700 VP, the Red Dot takes 350 and the Glock 300, which leaves the 50 in the
// last listing.
TEST(StoreTerminal, ListsBuysAndSelectsThroughTheScreens) {
  Stores st;
  st.s.LocalProfile(1200, 700);
  StoreTerminal terminal(st.world());
  ASSERT_TRUE(terminal.ready());
  // Compares only the start and the end of a line, so the columns between them can change freely.
  // The size is tested before the subtraction, which would wrap around on a line shorter than the
  // wanted end.
  auto has = [](const std::vector<std::string>& lines, const std::string& start, const std::string& end) {
    for (const std::string& l : lines)
      if (l.rfind(start, 0) == 0 && l.size() >= end.size() &&
          l.compare(l.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  };
  std::vector<std::string> lines = terminal.List();
  EXPECT_EQ(lines.front(), "wallet: 1200 coins, 700 VP");
  EXPECT_TRUE(has(lines, "character  Alex", "owned for good, selected"));
  EXPECT_TRUE(has(lines, "character  Legion", "not owned"));
  EXPECT_TRUE(has(lines, "gun        M4", "owned for good, equipped"));
  EXPECT_TRUE(has(lines, "item       M4/Red Dot", "not owned"));
  // Default items are not marked permanent, so the M4's sight is listed as held for a month
  // although the gun itself is owned for good.
  EXPECT_TRUE(has(lines, "item       M4/Iron Sight", "owned for a month, fitted"));
  EXPECT_TRUE(has(lines, "item       AK/", "Gun Not Bought"));

  // The second argument asks for a month when true and for good when false. The lower-case name
  // shows that case does not matter in the lookup.
  EXPECT_EQ(terminal.Buy("legion", true), "bought Legion for a month");
  EXPECT_EQ(terminal.Buy("Jazz", true), store_gate::kShortCoins);
  EXPECT_EQ(terminal.Select("Legion"), "selected Legion");
  EXPECT_EQ(st.info().PlayerEquipedCharacterID, 1);
  EXPECT_EQ(terminal.Buy("AK/Red Dot", false), "AK: Gun Not Bought");
  EXPECT_EQ(terminal.Select("M4/Red Dot"), "Red Dot is not owned");
  EXPECT_EQ(terminal.Buy("M4/Red Dot", false), "bought Red Dot for good");
  EXPECT_EQ(terminal.Select("M4/Red Dot"), "fitted Red Dot on M4");
  // Fitting through the terminal stores the choice at once, without a separate Save: the sights'
  // place, index 1, now holds 1.
  EXPECT_EQ(st.s.rig.prefs().GetString("cmz.att.M4"), "0,1,0,0,0");
  // The M4 is already owned for good, so no purchase is left to offer.
  EXPECT_EQ(terminal.Buy("M4", false), "M4 cannot be bought here");
  EXPECT_EQ(terminal.Buy("Glock", false), "bought Glock for good");
  EXPECT_EQ(terminal.Select("Glock"), "equipped Glock");
  EXPECT_EQ(terminal.Buy("Nothing", false), "the store has nothing called \"Nothing\"");
  lines = terminal.List();
  EXPECT_EQ(lines.front(), "wallet: 0 coins, 50 VP");
  EXPECT_TRUE(has(lines, "character  Legion", "owned for a month (since 03/07/2024 14:05:09), selected"));
  EXPECT_TRUE(has(lines, "gun        Glock", "owned for good, equipped"));
}

}  // namespace
}  // namespace vekt::test
