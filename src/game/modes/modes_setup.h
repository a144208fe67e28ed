// The two-team modes' component types, for content files (called by the match side's registration).
#pragma once

namespace vekt {
class ContentRegistry;
void RegisterModeContent(ContentRegistry& registry);
}  // namespace vekt
