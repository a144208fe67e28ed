// The transport airplane of a battle-royale map (AirplaneFunction).
//
// Two kinds of flight on a random straight line through the map's centre (the local origin of the
// airplane's parent, which also sets the altitude), 1,200 units long: at the start the players'
// flight, at whose end every player still aboard is thrown out ("ThrowPlayers", buffered for late
// joiners); and for the first four zone stages an empty crate flight that drops a supply crate near
// the middle of its line through the drop dispatcher.
//
// The master decides every flight. It also tells the others each flight it starts
// ("AirplaneFlight"), and every client flies that flight on its own clock, so the airplane is where
// it should be everywhere and a new master finishes a flight under way: the players are thrown once
// and the crate is dropped once, as if the old master had stayed. A new master whose players wait
// aboard for a flight the old master never started (it was lost before its map started) starts it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/match/airplane_links.h"
#include "game/match/collaborators.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/presentation.h"

namespace vekt {

class kz_GameManager;

class AirplaneFunction : public Component, public IMatchAirplane, public IZoneAirplane, public NetCallbacks {
 public:
  static constexpr float kHalfLine = 600;

  bool m_PlayerSpawned = false;
  float Speed = 0.05f;  // fraction of the flight per second
  Ref<kz_GameManager> Manager;
  bool Iinitialized = false;
  bool DropCrate = false;
  bool Droponce = false;
  float x = 0, z = 0;
  float RandomTime = 0;
  float DistanceCovered = 0;
  Vector3 initialPoint{0, 0, 0};
  Vector3 FinalPoint{0, 0, 0};
  Ref<Camera> PlaneCamera;
  float Speeds = 10;  // propeller degrees per physics step
  std::vector<Ref<Transform>> Wings;
  Ref<NetworkView> m_NetworkView;
  InterfaceRef<IAirDrops> m_DropDispacher;  // the air-drop dispatcher
  std::vector<float> Range;

  // IMatchAirplane.
  void initialize() override;
  bool PlayerSpawned() const override { return m_PlayerSpawned; }
  void SetPlayerSpawned(bool spawned) override { m_PlayerSpawned = spawned; }
  bool ThrowCame() const override { return throwSeen_; }
  Vector3 JumpPosition() const override { return transform().position(); }
  // IZoneAirplane.
  void DropCrateInitialized(int32_t ZoneToSet) override;

  // Remote calls.
  void ThrowPlayers(const NetMessageInfo& info);
  void AirplaneFlight(bool players, bool crate, Vector3 from, Vector3 to, float dropAt, float covered,
                      bool dropPending, const NetMessageInfo& info);

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Update() override;
  void FixedUpdate() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;

 private:
  bool isMaster() const;
  kz_GameManager* manager() const;
  void DrawDirection();
  void PlaceOnLine();
  // At `at` (local) on the line, facing its end: turned by (0, -90, 0), only the heading kept.
  void FaceAlongLine(const Vector3& at);
  void Advance(float dt);
  void SendFlight(const RpcSend& to);
  void EndPlayersFlight();
  void HideSpawnMenu();
  void DropTheCrate();

  bool throwSeen_ = false;    // a "ThrowPlayers" reached this client
  bool flightAsked_ = false;  // this client's match asked for the players' flight (initialize)
};

// The airplane's component type for content files.
void RegisterAirplaneContent(ContentRegistry& registry);

}  // namespace vekt
