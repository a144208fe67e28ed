// Content registration of the economy's components.
#pragma once

namespace vekt {

class ContentRegistry;

// Registers the economy's component types (wallet, confirmation box, daily bonus, analytics, ads,
// review prompt, coin packs) for content files.
void RegisterStoreContent(ContentRegistry& registry);

}  // namespace vekt
