// The player component types for content files (the player templates, jump pads, ladders, the kill
// camera and its panel). Called by the match side's registration.
#pragma once

namespace vekt {

class ContentRegistry;

void RegisterPlayerContent(ContentRegistry& registry);

}  // namespace vekt
