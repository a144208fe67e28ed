// The wallet: the four balance operations and the shop page. Filled in with the wallet.
#pragma once

#include "platform/engine.h"

namespace vekt {

class GameShop : public Component {};

}  // namespace vekt
