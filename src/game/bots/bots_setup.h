// The bots' component types for content files (called by the match side's registration).
#pragma once

namespace vekt {
class ContentRegistry;
void RegisterBotContent(ContentRegistry& registry);
}  // namespace vekt
