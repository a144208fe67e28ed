#include "game/loot/drops.h"
#include "game/match/airplane.h"
#include "game/match/game_manager.h"
#include "platform/content.h"

namespace vekt {

void RegisterAirplaneContent(ContentRegistry& r) {
  r.Register<AirplaneFunction>("AirplaneFunction")
      .Field("Speed", &AirplaneFunction::Speed)
      .Field("Manager", &AirplaneFunction::Manager)
      .Field("PlaneCamera", &AirplaneFunction::PlaneCamera)
      .Field("Speeds", &AirplaneFunction::Speeds)
      .Field("Wings", &AirplaneFunction::Wings)
      .Field("m_NetworkView", &AirplaneFunction::m_NetworkView)
      .Field("m_DropDispacher", &AirplaneFunction::m_DropDispacher);
}

}  // namespace vekt
