// What every store purchase shares: the stamp of a new subscription and persisting the owned lists
// by mode (the backend's upload in backend mode, the whole profile in the preferences store otherwise).
#pragma once

#include <string>

#include "platform/engine.h"

namespace vekt {

// The current local date and time in the stamp form the profile reads back.
std::string SubscriptionStamp(World& world);
// The owned-gun list: "user/addGun" in backend mode, else the local profile.
void PersistOwnedGuns(World& world);
// The owned-character list: "user/addCharacter" in backend mode, else the local profile.
void PersistOwnedCharacters(World& world);

}  // namespace vekt
