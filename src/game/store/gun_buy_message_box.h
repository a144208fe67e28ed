// The purchase confirmation box of both stores, and the store gate every purchase passes.
//
// ShowMessage shows the box with a question and rigs its two buttons: a click first hides the box and
// then runs the button's action, so an action that asks again leaves the box open with the new
// question.
#pragma once

#include <functional>
#include <string>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class GunBuyMessageBox : public Component {
 public:
  using Action = std::function<void()>;
  static constexpr const char* kAcceptLabel = "<size=20>Accept</size>";
  static constexpr const char* kDenyLabel = "<size=20>Deny</size>";

  Ref<Text> Message;
  Ref<Text> AcceptMessage;
  Ref<Text> DenyMessage;
  Ref<Button> Accept;
  Ref<Button> Deny;
  Ref<GameObject> MessageBox;

  void ShowMessage(const std::string& message, Action accept, Action deny);
  void ShowMessage(const std::string& message, Action accept, Action deny, const std::string& acceptMessage,
                   const std::string& denyMessage);
  void SetbuttonListener(Action action, Button* ButtonToRig);
  void SetGameobjectfalse();
  bool isShown() const;

  void Awake() override;
};

// What is being bought, for the funds check's text.
enum class StoreItemKind { CharacterOrGun, AttachmentOrCamo };

// The store gate of the character and weapon stores.
namespace store_gate {

inline constexpr const char* kConfirm = "Confirm your Purchase!";
inline constexpr const char* kBuyPermanently = "<size=12>Buy permanently</size>";
inline constexpr const char* kSubscription = "<size=12>1 Month Subscription</size>";
inline constexpr const char* kShortVP = "You dont Have Sufficent Ammount VP!";
inline constexpr const char* kShortCash = "You dont Have Sufficent Ammount Cash!";
inline constexpr const char* kShortCoins = "You dont Have Sufficent Ammount Coins!";

// The offer: "Buy permanently" leads to the VP check of `permanentPrice`, "1 Month Subscription" to the
// coins check of `subscriptionPrice`; each confirmed purchase runs its action (which debits the price).
void Offer(World& world, StoreItemKind kind, int permanentPrice, int subscriptionPrice,
           GunBuyMessageBox::Action buyPermanent, GunBuyMessageBox::Action buySubscription);
// The funds check alone: a balance below the price shows the insufficient-funds text (accept opens
// the shop page), else the confirmation whose accept runs `purchase`.
void CheckFunds(World& world, StoreItemKind kind, bool permanent, int price,
                GunBuyMessageBox::Action purchase);

}  // namespace store_gate

}  // namespace vekt
