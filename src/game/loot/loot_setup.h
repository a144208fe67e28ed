// The loot side's component types for content files (crates, menu, pick-ups, drops, flare gun).
#pragma once

#include "platform/engine.h"

namespace vekt {

void RegisterLootContent(ContentRegistry& registry);

}  // namespace vekt
