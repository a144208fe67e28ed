// The analytics front for money events. Filled in with the rewards and ads.
#pragma once

#include "platform/engine.h"

namespace vekt {

class StatiticsManager : public Component {};

}  // namespace vekt
