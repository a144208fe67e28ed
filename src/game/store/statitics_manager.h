// The analytics front for money events, over the attribution analytics service.
#pragma once

#include <string>

#include "platform/engine.h"

namespace vekt {

enum class MoneyBasedEvent : int32_t { af_purchase = 0, Pur = 1 };

class StatiticsManager : public Component {
 public:
  // Sends {"af_currency", "af_revenue", "af_quantity", "af_content_type"} under the event's member name.
  void SendMoneyBasedEvent(const std::string& CurrencyCode, int PaidAmmount, int AmmountBought,
                           const std::string& ProductName, MoneyBasedEvent Event);
};

}  // namespace vekt
