// The combat component types for content files (player templates, bullets, projectiles, the HUD).
#pragma once

namespace vekt {

class ContentRegistry;

void RegisterCombatContent(ContentRegistry& registry);

}  // namespace vekt
