// Content registration of the economy's components.
#pragma once

namespace vekt {

class ContentRegistry;

// Registers GameShop, GunBuyMessageBox, DailyBonus and StatiticsManager for content files.
void RegisterStoreContent(ContentRegistry& registry);

}  // namespace vekt
