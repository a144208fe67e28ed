// The purchase confirmation box of both stores. Filled in with the wallet.
#pragma once

#include "platform/engine.h"

namespace vekt {

class GunBuyMessageBox : public Component {};

}  // namespace vekt
