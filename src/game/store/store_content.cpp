/*
 * Binds the economy's component types to the names and keys that content files use, and defines
 * the AppManager accessors that look up four of the managers. RegisterStoreContent is the way in:
 * it registers the customization types first, then the wallet, message box and other store
 * components. Plain members are bound by key with Field. The nested attachment lists and the camo
 * slot need Custom readers, ReadAttachmentModels and ReadCamoSlot, and the two weapon components
 * share both.
 */
#include "game/store/store_content.h"

#include "game/app/app_manager.h"
#include "game/store/character_buy_ui.h"
#include "game/store/customizer_screen.h"
#include "game/store/customizer_weapon.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_review.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/purchaser.h"
#include "game/store/statitics_manager.h"
#include "game/store/test_ads.h"
#include "game/store/weapon_store.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

// The service locator's accessors of the economy's managers.
GameShop* AppManager::GameShopIns() {
  return CurrentInstance<GameShop>();
}
GunBuyMessageBox* AppManager::GunBuyMessageBoxIns() {
  // A caller has to allow for a null result: StoreTerminal::AnswerGate tests it before it looks at
  // the box.
  return CurrentInstance<GunBuyMessageBox>();
}
DailyBonus* AppManager::DailyBonusIns() {
  return CurrentInstance<DailyBonus>();
}
StatiticsManager* AppManager::MetrikStatastics() {
  return CurrentInstance<StatiticsManager>();
}

namespace {

// {"Suppressers": [{"ID": 0, "price": 0, "Name": "", "Model": "Barrel/Silencer"}], "Sights": [...], ...}
std::string ReadAttachmentModels(CustomizerAttachments& out, const Json& v, ContentContext& ctx) {
  // Handles the four lists in one pass over the object: the key picks the destination vector, and
  // the entry reader below is the same for each of them. Keys are matched exactly, case included,
  // so "Suppressers" has to be spelled in content as it is here.
  return ReadContentObject(v, [&](const std::string& key, const Json& list) -> std::string {
    std::vector<CustomizerModelInfo>* entries = key == "Suppressers" ? &out.Suppressers
                                                : key == "Sights"    ? &out.Sights
                                                : key == "Foregrips" ? &out.Foregrips
                                                : key == "Magazines" ? &out.Magazines
                                                                     : nullptr;
    // A key that matches none of the four stops here with an error text, before any list in the
    // component is touched.
    if (!entries) return "unknown field";
    // The first callback sizes the list and the second fills entry i, so sizing has to come first.
    // Because assign replaces the old contents, reading a list of three leaves three entries, not
    // three more than before.
    return ReadContentList(
        list, [entries](size_t n) { entries->assign(n, CustomizerModelInfo{}); },
        [entries, &ctx](size_t i, const Json& e) {
          // The reference stays valid while the entry is read because nothing resizes the vector
          // after the sizing step. A key absent from the entry leaves the default value that
          // assign put there.
          CustomizerModelInfo& m = (*entries)[i];
          return ReadContentObject(e, [&m, &ctx](const std::string& k, const Json& value) -> std::string {
            if (k == "ID") return ContentField<int32_t>::Read(m.ID, value, ctx);
            if (k == "price") return ContentField<int32_t>::Read(m.price, value, ctx);
            if (k == "Name") return ContentField<std::string>::Read(m.Name, value, ctx);
            // This one is an object reference, written in content as a path such as
            // "Barrel/Silencer"; the context is passed along with the value for the field reader
            // to use.
            if (k == "Model") return ContentField<Ref<GameObject>>::Read(m.Model, value, ctx);
            return "unknown field";
          });
        });
  });
}

// {"MaterialID": 0, "Render": "Body"}
std::string ReadCamoSlot(CustomizerCamoRender& out, const Json& v, ContentContext& ctx) {
  // Reads straight into the component's own slot with no reset beforehand, so a key left out of
  // the content keeps the value the member already had.
  return ReadContentObject(v, [&](const std::string& key, const Json& value) -> std::string {
    if (key == "MaterialID") return ContentField<int32_t>::Read(out.MaterialID, value, ctx);
    if (key == "Render") return ContentField<Ref<Renderer>>::Read(out.Render, value, ctx);
    return "unknown field";
  });
}

// Each Field call pairs a content key with a member pointer. The string is the file format:
// renaming a member is harmless to content, while changing its string makes existing files miss
// the field.
void RegisterCustomizationContent(ContentRegistry& registry) {
  // Custom is used where one key holds a nested object; its lambda only passes the component's own
  // member on to the shared reader.
  registry.Register<kz_CustomizerWeapon>("kz_CustomizerWeapon")
      .Field("WeaponID", &kz_CustomizerWeapon::WeaponID)
      .Field("WeaponName", &kz_CustomizerWeapon::WeaponName)
      .Field("ApplyOnStart", &kz_CustomizerWeapon::ApplyOnStart)
      .Field("isFPWeapon", &kz_CustomizerWeapon::isFPWeapon)
      .Custom("Attachments", [](kz_CustomizerWeapon& w, const Json& v,
                                ContentContext& ctx) { return ReadAttachmentModels(w.Attachments, v, ctx); })
      .Custom("CamoRender", [](kz_CustomizerWeapon& w, const Json& v, ContentContext& ctx) {
        return ReadCamoSlot(w.CamoRender, v, ctx);
      });
  // Uses the same two readers as kz_CustomizerWeapon, so both accept the same shape for
  // attachments and camo. The id key differs, though: GunID here, WeaponID there.
  registry.Register<kz_Customizer>("kz_Customizer")
      .Field("WeaponName", &kz_Customizer::WeaponName)
      .Field("GunID", &kz_Customizer::GunID)
      .Custom("Attachments", [](kz_Customizer& w, const Json& v,
                                ContentContext& ctx) { return ReadAttachmentModels(w.Attachments, v, ctx); })
      .Custom("CamoRender", [](kz_Customizer& w, const Json& v, ContentContext& ctx) {
        return ReadCamoSlot(w.CamoRender, v, ctx);
      });
  // "OverrdieFireSound" repeats the member's spelling, and content has to use it in that form.
  registry.Register<kz_AttachmentGunModifier>("kz_AttachmentGunModifier")
      .Field("OverrideAimPosition", &kz_AttachmentGunModifier::OverrideAimPosition)
      .Field("disableScope", &kz_AttachmentGunModifier::disableScope)
      .Field("AimPosition", &kz_AttachmentGunModifier::AimPosition)
      .Field("extraZoom", &kz_AttachmentGunModifier::extraZoom)
      .Field("OverrdieFireSound", &kz_AttachmentGunModifier::OverrdieFireSound)
      .Field("FireSound", &kz_AttachmentGunModifier::FireSound)
      .Field("extraDamage", &kz_AttachmentGunModifier::extraDamage)
      .Field("extraSpread", &kz_AttachmentGunModifier::extraSpread)
      .Field("AddBullets", &kz_AttachmentGunModifier::AddBullets)
      .Field("ExtraBullets", &kz_AttachmentGunModifier::ExtraBullets);
  registry.Register<kz_AttachmentsPositions>("kz_AttachmentsPositions")
      .Field("BarrelRoot", &kz_AttachmentsPositions::BarrelRoot)
      .Field("OpticsRoot", &kz_AttachmentsPositions::OpticsRoot)
      .Field("FeederRoot", &kz_AttachmentsPositions::FeederRoot)
      .Field("CylinderRoot", &kz_AttachmentsPositions::CylinderRoot)
      .Field("ModelParent", &kz_AttachmentsPositions::ModelParent);
  registry.Register<EquipMainGun>("EquipMainGun")
      .Field("CharacterAnimation", &EquipMainGun::CharacterAnimation)
      .Field("Weapons", &EquipMainGun::Weapons);
  registry.Register<CharacterBuyUI>("CharacterBuyUI")
      .Field("HeroName", &CharacterBuyUI::HeroName)
      .Field("Description", &CharacterBuyUI::Description)
      .Field("PriceText", &CharacterBuyUI::PriceText)
      .Field("Buybutton", &CharacterBuyUI::Buybutton)
      .Field("Models", &CharacterBuyUI::Models);
  // WeaponButtons and ItemButtons, which the store terminal walks through, have no key here, so
  // content cannot fill them.
  registry.Register<kz_CustomizerManager>("kz_CustomizerManager")
      .Field("WeaponListRoot", &kz_CustomizerManager::WeaponListRoot)
      .Field("ItemListRoot", &kz_CustomizerManager::ItemListRoot)
      .Field("Loading", &kz_CustomizerManager::Loading)
      .Field("Source", &kz_CustomizerManager::Source)
      .Field("OnChangeAttachmentSound", &kz_CustomizerManager::OnChangeAttachmentSound)
      .Field("OnChangeCamoSound", &kz_CustomizerManager::OnChangeCamoSound);
  // Classes, Cards and ClassSlots have no key either; Cards is built at run time by
  // kz_ClassCustomize::Fill.
  registry.Register<kz_ClassCustomize>("kz_ClassCustomize")
      .Field("CardsRoot", &kz_ClassCustomize::CardsRoot)
      .Field("LobbyGun", &kz_ClassCustomize::LobbyGun);
}

}  // namespace

void RegisterStoreContent(ContentRegistry& registry) {
  RegisterCustomizationContent(registry);
  registry.Register<GameShop>("GameShop").Field("ShopPage", &GameShop::ShopPage);
  // A type registered without fields can be named in content but offers no key to set; DailyBonus,
  // StatiticsManager, TestAds and Purchaser below are the same.
  registry.Register<StaticFunctionCalling>("StaticFunctionCalling");
  // The store terminal answers the box through these fields: it reads Message and DenyMessage to
  // tell which question is showing, then clicks Accept or Deny.
  registry.Register<GunBuyMessageBox>("GunBuyMessageBox")
      .Field("Message", &GunBuyMessageBox::Message)
      .Field("AcceptMessage", &GunBuyMessageBox::AcceptMessage)
      .Field("DenyMessage", &GunBuyMessageBox::DenyMessage)
      .Field("Accept", &GunBuyMessageBox::Accept)
      .Field("Deny", &GunBuyMessageBox::Deny)
      .Field("MessageBox", &GunBuyMessageBox::MessageBox);
  registry.Register<DailyBonus>("DailyBonus");
  registry.Register<StatiticsManager>("StatiticsManager");
  registry.Register<TestAds>("TestAds");
  registry.Register<GameReview>("GameReview")
      .Field("RatingImage", &GameReview::RatingImage)
      .Field("RatinImageButton", &GameReview::RatinImageButton)
      .Field("Yellow", &GameReview::Yellow)
      .Field("White", &GameReview::White);
  // The class sits in its own namespace, but the content name leaves that out.
  registry.Register<CompleteProject::Purchaser>("Purchaser");
}

}  // namespace vekt
