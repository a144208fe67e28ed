// The damage record, its causes and IVektDamageable live in game/match/damage.h (the zone builds
// them too, and match/ sits below combat); this name stays for the code that includes it.
#pragma once

#include "game/match/damage.h"
