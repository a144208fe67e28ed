// The daily login reward. The REST client runs CheckDailyBonus after every successful sign-in and
// profile fetch, once the auth token is stored (the check may start an authorised request at once).
// Filled in with the rewards; until then the check gives nothing.
#pragma once

#include "game/account/store_link.h"
#include "platform/engine.h"

namespace vekt {

class DailyBonus : public Component, public DailyBonusCheck {
 public:
  void CheckDailyBonus() override {}
};

}  // namespace vekt
