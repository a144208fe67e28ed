/*
 * Extends the account rig's world with the parts a purchase passes through, so that tests can
 * click their way from a price to a changed wallet. The constructor adds the managers and the
 * confirmation box by hand, fills the public pointers and then steps one frame. After that, tests
 * load a profile with chosen balances and read back the wallet updates the backend was sent.
 */
#include "store_rig.h"

namespace vekt::test {

std::string Envelope(const std::string& type, int code, const std::string& payload) {
  return R"({"type":")" + type + R"(","code":)" + std::to_string(code) +
         R"(,"message":"","dev_message":"","payload":)" + payload + "}";
}

StoreRig::StoreRig(RigOptions options) : rig(options) {
  World& w = world();
  Build(w);
  w.Step(kDt);  // the probe's destruction takes effect at the end of a frame
}

void StoreRig::Build(World& w) {
  World::Batch batch(w);
  GameObject& managers = *w.Find("AppManager");
  shop = &managers.AddComponent<GameShop>();
  bonus = &managers.AddComponent<DailyBonus>();
  // The real daily bonus answers the REST client's checks here, not the account rig's probe.
  w.SetInstance<DailyBonus>(bonus);
  w.Destroy(rig.bonus);
  // Cleared right away, because the object behind it is gone after the constructor's step.
  rig.bonus = nullptr;

  GameObject& canvas = w.CreateObject("StoreCanvas");
  shopPage = &w.CreateObject("ShopPage", &canvas.transform(), false);
  shop->ShopPage = shopPage;
  GameObject& boxRoot = w.CreateObject("MessageBox", &canvas.transform());
  box = &canvas.AddComponent<GunBuyMessageBox>();
  box->MessageBox = &boxRoot;
  box->Message = &w.CreateObject("Message", &boxRoot.transform()).AddComponent<Text>();
  GameObject& accept = w.CreateObject("Accept", &boxRoot.transform());
  box->Accept = &accept.AddComponent<Button>();
  box->AcceptMessage = &w.CreateObject("Label", &accept.transform()).AddComponent<Text>();
  GameObject& deny = w.CreateObject("Deny", &boxRoot.transform());
  box->Deny = &deny.AddComponent<Button>();
  box->DenyMessage = &w.CreateObject("Label", &deny.transform()).AddComponent<Text>();
  // popUps stays null when the rig has no lobby.
  if (rig.lobby) popUps = &rig.lobby->gameObject().AddComponent<PopUpProbe>();
}

std::vector<std::pair<int, int>> StoreRig::CurrencyUpdates() {
  std::vector<std::pair<int, int>> out;
  for (const auto& r : rig.backend().Requests()) {
    if (r.path != "user/updateCurrency") continue;
    // A field missing from the form counts as 0.
    out.emplace_back(std::stoi(FormValue(r.body, "basicCurrency").value_or("0")),
                     std::stoi(FormValue(r.body, "premiumCurrency").value_or("0")));
  }
  return out;
}

void StoreRig::LocalProfile(int coins, int vp) {
  if (AppManager::BackendMode()) info().PlayerInformation = UserSignUP{};
  info().GetUserData();
  // The balances are set last, so they win over whatever the load put there.
  info().PlayerOwnedBasicCurrency = coins;
  info().PlayerOwnedPremiumCurrency = vp;
}

}  // namespace vekt::test
