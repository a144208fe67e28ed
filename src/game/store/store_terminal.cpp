/*
 * Runs the store from text commands by operating the lobby's own screens: it clicks their buttons
 * and reads back the texts they show. The constructor finds the screens or places them. Find turns
 * a name into a gun card, an item of a gun or a character, then Buy and Select act on that target,
 * and Buy finishes in AnswerGate, which answers the confirmation box. Find also moves the screens,
 * and later steps rely on it: the named character must be the one showing before its button is
 * clicked. Find uses the screens unchecked, so ready() has to hold first.
 */
#include "game/store/store_terminal.h"

#include <algorithm>
#include <cctype>

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/character_buy_ui.h"
#include "game/store/customizer_screen.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/store_pref_keys.h"
#include "game/store/weapon_store.h"
#include "platform/prefs.h"
#include "platform/ui.h"

namespace vekt {

namespace {

// Works byte by byte. The lambda takes an unsigned char because std::tolower is undefined for a
// negative value other than EOF, which a plain char can hold for non-ASCII text.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Same(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

// Never shortens: a name longer than the column pushes the rest of the line to the right. The
// width counts bytes, so a character such as "…" uses up more than one.
std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The same number serves both currencies: 300 gives "300 VP for good or 300 coins a month".
std::string Prices(int price, const char* unit = "VP") {
  return std::to_string(price) + " " + unit + " for good or " + std::to_string(price) + " coins a month";
}

// The start date matters only for a monthly item, and it is left out when the record has none.
std::string Ownership(bool owned, bool permanent, const std::string& since) {
  if (!owned) return "not owned";
  if (permanent) return "owned for good";
  return "owned for a month" + (since.empty() ? std::string() : " (since " + since + ")");
}

}  // namespace

StoreTerminal::StoreTerminal(World& world) : world_(world) {
  World::Scope scope(world_);
  characters_ = world_.FindObjectOfType<CharacterBuyUI>(true);
  // The character screen stands for the whole set: only its absence places the template. The other
  // two screens are looked up afterwards so that they can come from that template; any still
  // missing makes ready() false.
  if (!characters_) {
    world_.Instantiate(kScreensTemplate, {0, 0, 0}, {1, 0, 0, 0});
    characters_ = world_.FindObjectOfType<CharacterBuyUI>(true);
  }
  loadout_ = world_.FindObjectOfType<kz_ClassCustomize>(true);
  customizer_ = world_.FindObjectOfType<kz_CustomizerManager>(true);
  // Every screen open, as the lobby's store buttons would leave them.
  for (Component* screen : std::initializer_list<Component*>{characters_, loadout_, customizer_})
    if (screen) screen->gameObject().SetActive(true);
}

// Handles up to two questions in a row: the choice between a month and for good, when the box
// offers it, and then the confirmation. Returns the given text with the term added, or the box's
// own message when the purchase was turned down.
std::string StoreTerminal::AnswerGate(bool month, const std::string& bought) {
  World::Scope scope(world_);
  GunBuyMessageBox* box = AppManager::GunBuyMessageBoxIns();
  if (!box || !box->isShown()) return "the store did not answer (see the log)";
  bool offered = false;
  // The deny button's caption marks the offer. In that state Deny means the subscription and
  // Accept means for good, so neither click is a refusal.
  if (box->DenyMessage && box->DenyMessage->text() == store_gate::kSubscription) {
    offered = true;
    (month ? box->Deny : box->Accept)->Click();
  }
  // Read only now, because the click above can change what the box asks; copied, so that it
  // outlives the Deny click below.
  const std::string question = box->Message ? box->Message->text() : std::string();
  // Any text but the confirmation is the store's reason for not selling, so the box is denied and
  // that reason becomes the answer.
  if (question != store_gate::kConfirm) {
    box->Deny->Click();
    return question;
  }
  box->Accept->Click();
  // No offer appeared although the caller wanted the item for good, so the answer says that a
  // month was bought instead.
  if (!month && !offered) return bought + " for a month (on a gun held for a month only a month is sold)";
  return bought + (month ? " for a month" : " for good");
}

// Steps the screen forward at most once per model, which ends the search for an unknown name. The
// last comparison covers the model reached by the final step. After a failed search the screen
// stays where that step left it.
bool StoreTerminal::ShowCharacter(const std::string& name) {
  for (size_t i = 0; i < characters_->BoughtModel.size(); ++i) {
    if (Same(characters_->CurrentModel.ModelName, name)) return true;
    characters_->ActivateNextModel();
  }
  return Same(characters_->CurrentModel.ModelName, name);
}

// Switching off first is needed: the constructor leaves the screens active, and activating an
// active object would not open it again.
void StoreTerminal::Reopen(Component* screen) {
  screen->gameObject().SetActive(false);
  screen->gameObject().SetActive(true);
}

kz_AttachmentInfoButton* StoreTerminal::Item(const std::string& gun, const std::string& item,
                                             std::string& why) {
  Reopen(customizer_);
  for (const Ref<kz_CustomizerInfoButton>& entry : customizer_->WeaponButtons) {
    if (!entry || !entry->customizerWeapon || !Same(entry->customizerWeapon->WeaponName, gun)) continue;
    // Statuses 0 and 3 let the gun's items be opened; any other is reported as a gun not bought.
    if (entry->lockedStatus != 0 && entry->lockedStatus != 3) {
      why = entry->customizerWeapon->WeaponName + ": " + kz_CustomizerInfoButton::kGunNotBought;
      return nullptr;
    }
    // ItemButtons belong to the gun now open, so the right gun has to be pressed before the lists
    // are searched. If two lists hold the same name, the earlier list wins.
    if (customizer_->current() != entry->customizerWeapon.get()) entry->OnPress();
    for (auto& list : customizer_->ItemButtons)
      for (const Ref<kz_AttachmentInfoButton>& b : list)
        if (b && Same(b->ItemName, item)) return b.get();
    why = gun + " has no attachment or camo \"" + item + "\"";
    return nullptr;
  }
  why = "the customizer has no gun \"" + gun + "\"";
  return nullptr;
}

// Not a passive read: it reopens the customizer and presses each gun that is open to the player,
// so the last of these stays current afterwards.
std::vector<std::string> StoreTerminal::List() {
  World::Scope scope(world_);
  std::vector<std::string> lines;
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!ready() || !info) return {"the store screens or the profile are missing"};
  Reopen(customizer_);
  lines.push_back("wallet: " + std::to_string(info->PlayerOwnedBasicCurrency) + " coins, " +
                  std::to_string(info->PlayerOwnedPremiumCurrency) + " VP");
  for (const PurchaseableModel& offer : characters_->BoughtModel) {
    std::shared_ptr<PurchasedCharacter> owned;
    // The loop does not stop at a match, so of two records with the same id the later one is
    // shown.
    for (const auto& c : info->PlayerCharcters)
      if (c && c->CharacterId == offer.ModelID) owned = c;
    std::string state = Ownership(owned != nullptr, owned && owned->Permanant,
                                  owned ? owned->SuscriptionStartDateTime : std::string());
    if (owned && owned->Selected) state += ", selected";
    lines.push_back("character  " + Pad(offer.ModelName, 22) + Pad(Prices(offer.ModelPrice), 56) + state);
  }
  for (const Ref<kz_ClassInfoUI>& card : loadout_->Cards) {
    if (!card) continue;
    auto owned = info->ReturnBoughtGun(card->ID);
    std::string state =
        Ownership(owned != nullptr, owned && owned->Permanant, owned ? owned->SuscriptionStartDateTime : "");
    const std::string saved = world_.prefs().GetString(store_pref_keys::kSavedGun);
    // A saved gun name outranks the profile: the profile's gun id decides only while that
    // preference is empty.
    if (owned && (saved.empty() ? info->PlayerCurrentEquipGun == card->ID : saved == card->GunName))
      state += ", equipped";
    lines.push_back("gun        " + Pad(card->GunName, 22) + Pad(Prices(card->Price), 56) + state);
  }
  for (const Ref<kz_CustomizerInfoButton>& entry : customizer_->WeaponButtons) {
    if (!entry || !entry->customizerWeapon) continue;
    const std::string gun = entry->customizerWeapon->WeaponName;
    if (entry->lockedStatus != 0 && entry->lockedStatus != 3) {
      lines.push_back("item       " + Pad(gun + "/…", 22) +
                      std::string(kz_CustomizerInfoButton::kGunNotBought));
      continue;
    }
    // Makes this gun the current one; the item lists and the fitted ids read below are those of
    // the current gun.
    entry->OnPress();
    // The order has to match ItemButtons and AttachmentsIds, since k indexes all three: k = 1 is
    // the sight list and the fitted sight.
    const char* kinds[] = {"suppressor", "sight", "foregrip", "magazine", "camo"};
    for (size_t k = 0; k < customizer_->ItemButtons.size(); ++k)
      for (const Ref<kz_AttachmentInfoButton>& b : customizer_->ItemButtons[k]) {
        if (!b) continue;
        std::string state = !b->Owned() ? "not owned" : b->Locked ? "owned for a month" : "owned";
        if (customizer_->current()->AttachmentsIds[k] == b->ID) state += ", fitted";
        lines.push_back("item       " + Pad(gun + "/" + b->ItemName, 22) +
                        Pad(Prices(b->Price) + " (" + kinds[k] + ")", 56) + state);
      }
  }
  return lines;
}

// A slash settles the kind: "M4/Red Dot" splits into gun "M4" and item "Red Dot" and is never
// tried as anything else. Other names go to the gun cards first, so a gun hides a character of the
// same name. Characters come last because that search changes the model on show.
StoreTerminal::Target StoreTerminal::Find(const std::string& name) {
  Target t;
  const size_t slash = name.find('/');
  if (slash != std::string::npos) {
    t.gun = name.substr(0, slash);
    t.item = Item(t.gun, name.substr(slash + 1), t.why);
    return t;
  }
  for (const Ref<kz_ClassInfoUI>& card : loadout_->Cards)
    if (card && Same(card->GunName, name)) {
      t.card = card.get();
      return t;
    }
  t.character = ShowCharacter(name);
  if (!t.character) t.why = "the store has nothing called \"" + name + "\"";
  return t;
}

std::string StoreTerminal::Buy(const std::string& name, bool month) {
  World::Scope scope(world_);
  if (!ready()) return "the store screens are missing";
  const Target t = Find(name);
  if (kz_AttachmentInfoButton* item = t.item) {
    if (!item->BuyButton || !item->BuyButton->Click()) return item->ItemName + " is owned already";
    return AnswerGate(month, "bought " + item->ItemName);
  }
  if (kz_ClassInfoUI* card = t.card) {
    if (!card->BuyButton || !card->BuyButton->Click()) return card->GunName + " cannot be bought here";
    return AnswerGate(month, "bought " + card->GunName);
  }
  if (t.character) {
    // The caption tells the state: a text starting with "Price: " is for sale, another caption
    // means the character is already owned.
    if (characters_->PriceText && characters_->PriceText->text().rfind("Price: ", 0) != 0)
      return characters_->CurrentModel.ModelName + " is owned already";
    characters_->Buybutton->Click();
    return AnswerGate(month, "bought " + characters_->CurrentModel.ModelName);
  }
  return t.why;
}

std::string StoreTerminal::Select(const std::string& name) {
  World::Scope scope(world_);
  if (!ready()) return "the store screens are missing";
  const Target t = Find(name);
  if (kz_AttachmentInfoButton* item = t.item) {
    if (!item->Owned()) return item->ItemName + " is not owned";
    // OnSelect comes first so that the save includes the new choice.
    item->OnSelect();
    customizer_->Save();
    return "fitted " + item->ItemName + " on " + t.gun;
  }
  if (kz_ClassInfoUI* card = t.card) {
    // A click that does not go through is read as not owned, since GetInfo turns the card's button
    // off when the profile has no record of the gun.
    if (!card->button || !card->button->Click()) return card->GunName + " is not owned";
    return "equipped " + card->GunName;
  }
  if (t.character) {
    const std::string face = characters_->PriceText ? characters_->PriceText->text() : std::string();
    if (face == CharacterBuyUI::kSelected)
      return characters_->CurrentModel.ModelName + " is selected already";
    if (face != CharacterBuyUI::kSelect) return characters_->CurrentModel.ModelName + " is not owned";
    // The same button buys or selects depending on its caption, so the checks above are what keep
    // this click from starting a purchase.
    characters_->Buybutton->Click();
    return "selected " + characters_->CurrentModel.ModelName;
  }
  return t.why;
}

}  // namespace vekt
