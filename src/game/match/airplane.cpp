#include "game/match/airplane.h"

#include "game/match/game_manager.h"
#include "platform/physics.h"

namespace vekt {

bool AirplaneFunction::isMaster() const {
  NetworkService* n = NetworkService::Of(world());
  return n && n->IsMasterClient();
}

kz_GameManager* AirplaneFunction::manager() const {
  return Manager ? Manager.get() : kz_GameManager::Instance();
}

void AirplaneFunction::Awake() {
  Range = {0.75f, 0.5f, 0.25f, 0.1f, 0.05f, 0.025f, 0.0f};
  if (!m_NetworkView) m_NetworkView = GetComponent<NetworkView>();
  if (m_NetworkView) {
    m_NetworkView->RegisterRpc("ThrowPlayers", this, &AirplaneFunction::ThrowPlayers);
    m_NetworkView->RegisterRpc("AirplaneFlight", this, &AirplaneFunction::AirplaneFlight);
  } else {
    log().Error("The airplane has no network view: nobody is thrown out");
  }
  // Registered for the airplane's whole life: it is inactive between flights and must still learn
  // that it has become the master's.
  if (NetworkService* n = NetworkService::Of(world())) n->AddCallbackTarget(this);
}

void AirplaneFunction::Start() {
  if (!m_DropDispacher) m_DropDispacher.Set(world().FindObjectOfType<IAirDrops>(true));
  if (m_DropDispacher)
    m_DropDispacher->Deliveries().AddListener(
        [self = Ref<AirplaneFunction>(this)](const Vector3&, int32_t kitID, bool fromMaster) {
          // The master's crate of the flight under way has gone out: nobody drops it again.
          if (self && fromMaster && kitID >= IAirDrops::kFirstCrateKit && self->DropCrate)
            self->Droponce = false;
        });
}

void AirplaneFunction::OnDestroy() {
  if (NetworkService* n = NetworkService::Of(world())) n->RemoveCallbackTarget(this);
}

// ---------------------------------------------------------------------------------------------
// Flights

void AirplaneFunction::DrawDirection() {
  Random& random = world().random();
  x = random.Range(-1.0f, 1.0f);
  z = random.Range(0.0f, 1.0f);
}

void AirplaneFunction::PlaceOnLine() {
  Vector3 d(x, 0, z);
  // A draw of (0, 0) has no direction; the line then runs along z.
  d = math::Length(d) > 1e-6f ? math::Normalize(d) : Vector3(0, 0, 1);
  initialPoint = d * kHalfLine;
  if (world().random().Range(0, 2) == 1) initialPoint = -initialPoint;
  FinalPoint = -initialPoint;
  FaceAlongLine(initialPoint);
}

void AirplaneFunction::FaceAlongLine(const Vector3& at) {
  Transform& t = transform();
  t.setLocalPosition(at);
  Transform* parent = t.parent();
  t.LookAt(parent ? parent->TransformPoint(FinalPoint) : FinalPoint);
  t.Rotate({0, -90, 0});
  t.setLocalEulerAngles({0, t.localEulerAngles().y, 0});
}

void AirplaneFunction::initialize() {
  flightAsked_ = true;
  if (!isMaster()) return;
  DrawDirection();
  RandomTime = world().random().Range(0.0f, 1.0f);
  PlaceOnLine();
  Iinitialized = true;
  SendFlight(Rpc::Others());
}

void AirplaneFunction::DropCrateInitialized(int32_t ZoneToSet) {
  if (!isMaster() || ZoneToSet < 0 || ZoneToSet > static_cast<int32_t>(Range.size()) - 3) return;
  DrawDirection();
  DistanceCovered = 0;
  PlaceOnLine();
  DropCrate = true;
  float o = (1.0f - Range[static_cast<size_t>(ZoneToSet)]) * 0.5f;
  RandomTime = world().random().Range(o, 1.0f - o);
  gameObject().SetActive(true);
  Droponce = true;
  SendFlight(Rpc::Others());
}

void AirplaneFunction::SendFlight(const RpcSend& to) {
  NetworkService* n = NetworkService::Of(world());
  if (!m_NetworkView || !n || !n->InRoom()) return;
  m_NetworkView->RPC("AirplaneFlight", to, Iinitialized, DropCrate, initialPoint, FinalPoint, RandomTime,
                     DistanceCovered, Droponce);
}

void AirplaneFunction::AirplaneFlight(bool players, bool crate, Vector3 from, Vector3 to, float dropAt,
                                      float covered, bool dropPending, const NetMessageInfo& info) {
  if (!info.sender.IsMasterClient() || info.sender.IsLocal()) {
    log().Warning("A flight from " + info.sender.NickName() + ", who is not the master client, was dropped");
    return;
  }
  Iinitialized = players;
  DropCrate = crate;
  Droponce = crate && dropPending;
  initialPoint = from;
  FinalPoint = to;
  RandomTime = dropAt;
  // The master's progress when it sent the plan, carried forward by the time the plan travelled.
  NetworkService* n = NetworkService::Of(world());
  float travelled = n ? static_cast<float>(std::max(0.0, n->Time() - info.sentServerTime)) : 0.0f;
  int flights = (Iinitialized ? 1 : 0) + (DropCrate ? 1 : 0);
  DistanceCovered = covered + travelled * Speed * static_cast<float>(flights);
  FaceAlongLine(math::Lerp(initialPoint, FinalPoint, DistanceCovered));
  if (DropCrate) gameObject().SetActive(true);
}

void AirplaneFunction::Advance(float dt) {
  DistanceCovered += dt * Speed;
  transform().setLocalPosition(math::Lerp(initialPoint, FinalPoint, DistanceCovered));
}

void AirplaneFunction::HideSpawnMenu() {
  if (kz_GameManager* m = manager(); m && m->SpawnMenu) m->SpawnMenu->SetActive(false);
}

void AirplaneFunction::DropTheCrate() {
  HideSpawnMenu();
  RaycastHit hit;
  Vector3 point{0, 0, 0};
  if (world().physics().Raycast(transform().position(), -math::Up(), &hit)) point = hit.point;
  if (m_DropDispacher) m_DropDispacher->SendCrateDevilery(point + Vector3(0, 0.05f, 0));
  Droponce = false;
}

void AirplaneFunction::Update() {
  float dt = world().time().deltaTime;
  bool master = isMaster();
  if (Iinitialized) {
    Advance(dt);
    // The others fly along and wait at the end for the master's throw; a client that becomes the
    // master while waiting throws at once.
    if (DistanceCovered > 1 && master) {
      EndPlayersFlight();
      NetworkService* n = NetworkService::Of(world());
      if (m_NetworkView && n && n->InRoom())
        m_NetworkView->RPC("ThrowPlayers", Rpc::AllBufferedViaServer());
      else
        ThrowPlayers(NetMessageInfo{});
    }
  }
  if (DropCrate) {
    Advance(dt);
    if (RandomTime < DistanceCovered && Droponce && master) DropTheCrate();
    if (DistanceCovered > 1 && !Droponce) {
      gameObject().SetActive(false);
      DropCrate = false;
    }
  }
}

void AirplaneFunction::EndPlayersFlight() {
  HideSpawnMenu();
  gameObject().SetActive(false);
  Iinitialized = false;
  if (PlaneCamera) PlaneCamera->gameObject().SetActive(false);
}

void AirplaneFunction::ThrowPlayers(const NetMessageInfo& info) {
  if (info.sender && !info.sender.IsMasterClient()) {
    log().Warning("A throw from " + info.sender.NickName() + ", who is not the master client, was dropped");
    return;
  }
  throwSeen_ = true;
  if (Iinitialized) {
    // Flown along here: the master's airplane has reached the end of the line.
    transform().setLocalPosition(FinalPoint);
    EndPlayersFlight();
  } else if (!DropCrate) {
    gameObject().SetActive(false);  // a late joiner's airplane, which never flew
  }
  if (m_PlayerSpawned) return;
  kz_GameManager* m = manager();
  if (!m) return;
  // A player without a team yet (its map has just loaded after the flight: a late joiner) goes out
  // when it chooses one; thrown out now, it would lose its body to the team choice's fresh spawn.
  if (m->LocalPlayerTeam == Team::None) return;
  m->SpawnPlayerModel();
  m_PlayerSpawned = true;
}

void AirplaneFunction::FixedUpdate() {
  for (const Ref<Transform>& w : Wings)
    if (w) w->Rotate({Speeds, 0, 0});
}

// ---------------------------------------------------------------------------------------------
// Room callbacks

void AirplaneFunction::OnPlayerEnteredRoom(const NetPlayer& player) {
  // Someone entering during a flight flies it too (and may be the one to finish it).
  if (isMaster() && (Iinitialized || DropCrate)) SendFlight(Rpc::To(player));
}

void AirplaneFunction::OnMasterClientSwitched(const NetPlayer& newMaster) {
  if (!newMaster.IsLocal()) return;
  // The old master's buffered throw may have left the room with it: keep one for late joiners.
  // Everyone who has left the airplane already ignores it.
  if (throwSeen_ && !Iinitialized && m_NetworkView) {
    NetworkService* n = NetworkService::Of(world());
    if (n && n->InRoom()) m_NetworkView->RPC("ThrowPlayers", Rpc::AllBufferedViaServer());
  }
  // The old master was lost before it started the players' flight (its map had not started): the
  // players here wait aboard for a flight nobody would start. Every message of the old master came
  // before this switch, so no flight of its own is on the way.
  if (flightAsked_ && !Iinitialized && !throwSeen_) {
    log().Info("No players' flight came from the old master; this client, the new master, starts it");
    initialize();
  }
}

}  // namespace vekt
