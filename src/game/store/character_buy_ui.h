// The character store: a carousel of the playable characters, one at a time, with name, description
// and price. A character the player does not own is bought through the store gate, permanently (VP)
// or for one month (coins); an owned one is selected as the character the player plays.
//
// The offers are data (content/store/characters.json: ids 0 … n − 1 in carousel order, price, name,
// description); the screen gives each offer its model by position in `Models`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace vekt {

class Animator;
class Button;
class Text;

struct PurchaseableModel {
  int32_t ModelID = 0;
  int32_t ModelPrice = 0;  // VP for good, coins for a month
  std::string ModelName;
  Ref<GameObject> Model;
  Ref<Animator> ModelAnimator;
  std::string Despcription;
};

class CharacterBuyUI : public Component {
 public:
  static constexpr const char* kOffersFile = "store/characters.json";
  static constexpr const char* kIdleState = "StandIdle2";
  static constexpr const char* kPriceText = "Price: {0}";
  static constexpr const char* kSelect = "Select";
  static constexpr const char* kSelected = "Selected";

  int CurrentEquipModel = 0;
  Ref<Text> HeroName, Description, PriceText;
  Ref<Button> Buybutton;
  std::vector<PurchaseableModel> BoughtModel;
  PurchaseableModel CurrentModel;
  // The 3D model of each offer, by offer id.
  std::vector<Ref<GameObject>> Models;

  // Reads the offers of a content file; false (errors logged, naming the file) when it cannot be used.
  static bool LoadOffers(World& world, const std::string& file, std::vector<PurchaseableModel>& out);

  void ActivateEquippedModel();
  void DeactivateEquippedModel();
  void ActivateNextModel();
  void ActivatePreviousModel();
  void CheckSelectedCharacter();
  void SetOnlick(std::function<void()> FunctionToCall);
  void SelectTheObject();
  void BuyWeapons();
  void PermamantBuy();
  void subscriptionBuy();
  void PremiumCharacterBought();
  void BasicCharacterBought();
  void SaveCharacterData();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void Show(int position);
  void Bought(bool permanent);
};

}  // namespace vekt
