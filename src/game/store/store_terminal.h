// The stores from a terminal: the lobby's store screens (the StoreScreens template) driven by the
// same clicks a player makes, so a purchase from the terminal passes the same gate, records and
// persistence as one in the game.
//
// Names: a character or gun by its name ("Legion", "AK"), an attachment or camo as gun/item ("M4/Red
// Dot", "M4/Gold"); case does not matter.
#pragma once

#include <string>
#include <vector>

#include "platform/engine.h"

namespace vekt {

class CharacterBuyUI;
class kz_ClassCustomize;
class kz_ClassInfoUI;
class kz_CustomizerManager;
class kz_AttachmentInfoButton;

class StoreTerminal {
 public:
  static constexpr const char* kScreensTemplate = "StoreScreens";

  // Uses the store screens among the World's objects, or places them when there are none.
  explicit StoreTerminal(World& world);
  bool ready() const { return characters_ && loadout_ && customizer_; }

  // One line per item: name, prices, ownership.
  std::vector<std::string> List();
  // Buys for good (VP) or for a month (coins); answers what the store said.
  std::string Buy(const std::string& name, bool month);
  // Selects an owned character, equips an owned gun, or fits an owned attachment or camo (and saves
  // the gun's choice).
  std::string Select(const std::string& name);

 private:
  // What a name names: an item of a gun, a gun's card, or the character now shown; else why not.
  struct Target {
    kz_AttachmentInfoButton* item = nullptr;
    kz_ClassInfoUI* card = nullptr;
    bool character = false;
    std::string gun;
    std::string why;
  };
  Target Find(const std::string& name);
  // What the confirmation box asks now, answered: the offer by `month`, the confirmation with accept.
  std::string AnswerGate(bool month, const std::string& bought);
  bool ShowCharacter(const std::string& name);
  // Closes and opens a screen, which fills it anew.
  static void Reopen(Component* screen);
  kz_AttachmentInfoButton* Item(const std::string& gun, const std::string& item, std::string& why);

  World& world_;
  CharacterBuyUI* characters_ = nullptr;
  kz_ClassCustomize* loadout_ = nullptr;
  kz_CustomizerManager* customizer_ = nullptr;
};

}  // namespace vekt
