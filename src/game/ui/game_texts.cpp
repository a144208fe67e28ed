#include "game/ui/game_texts.h"

namespace vekt {

// The lists are sized by their declarations; a missing name would leave an empty slot at the end.
static_assert(kz_GameTexts::AntiStropicOptions[2] != nullptr);
static_assert(kz_GameTexts::RandomNames[86] != nullptr);

}  // namespace vekt
