// What the account layer asks of the stores, which sit above it. The daily bonus (DailyBonus)
// implements this and is found among the loaded objects; without one the call is skipped.
#pragma once

#include "platform/engine.h"

namespace vekt {

class DailyBonusCheck {
 public:
  virtual ~DailyBonusCheck() = default;
  // Run by the REST client after every successful sign-in and profile fetch, once the auth token is
  // stored (the check may start an authorised request at once).
  virtual void CheckDailyBonus() = 0;
};

inline DailyBonusCheck* FindDailyBonusCheck(World& world) {
  return world.FindObjectOfType<DailyBonusCheck>();
}

}  // namespace vekt
