/*
 * Turns one money transaction into an analytics event, four text parameters under an event name,
 * and hands it to the analytics service of this component's world.
 */
#include "game/store/statitics_manager.h"

#include "platform/commerce.h"

namespace vekt {

void StatiticsManager::SendMoneyBasedEvent(const std::string& CurrencyCode, int PaidAmmount,
                                           int AmmountBought, const std::string& ProductName,
                                           MoneyBasedEvent Event) {
  std::map<std::string, std::string> values{{"af_currency", CurrencyCode},
                                            {"af_revenue", std::to_string(PaidAmmount)},
                                            {"af_quantity", std::to_string(AmmountBought)},
                                            {"af_content_type", ProductName}};
  // A value other than Pur goes out as "af_purchase"; an amount of 499 travels as the text "499".
  CommerceServices::Of(world()).analytics->SendEvent(Event == MoneyBasedEvent::Pur ? "Pur" : "af_purchase",
                                                     values);
}

}  // namespace vekt
