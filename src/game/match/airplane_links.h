// What the transport airplane asks of the air-drop dispatcher that the loot side builds: sending a
// crate drop, and word of every drop this client starts (so that a new master does not drop the
// crate of a flight again). The dispatcher implements it; the airplane finds it in the scene and
// flies without drops when there is none.
#pragma once

#include <cstdint>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class IAirDrops {
 public:
  virtual ~IAirDrops() = default;
  // Kit ids from this one on are crates.
  static constexpr int32_t kFirstCrateKit = 2;
  // A random crate at `position`, on the master.
  virtual void SendCrateDevilery(const Vector3& position) = 0;
  // Fired for every delivery this client starts: (position, kit id, sent by the master client).
  virtual Signal<const Vector3&, int32_t, bool>& Deliveries() = 0;
};

}  // namespace vekt
