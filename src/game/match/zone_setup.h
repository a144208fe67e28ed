// The safe zone's component types for content files (zone, zone check, damage volumes).
#pragma once

namespace vekt {

class ContentRegistry;

void RegisterZoneContent(ContentRegistry& registry);

}  // namespace vekt
