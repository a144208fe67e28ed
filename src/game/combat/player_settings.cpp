#include "game/combat/player_settings.h"

#include "game/combat/links.h"

#include "game/match/event_handler.h"
#include "platform/network.h"

namespace vekt {

bool kz_PlayerSettings::isMine() const {
  return IsOwnersCopy(*this);
}

Transform* kz_PlayerSettings::AimPositionReference() const {
  if (AimPosition) return AimPosition.get();
  Transform* t = transform().Find("AimPosition");
  return t ? t : &transform();
}

void kz_PlayerSettings::Awake() {
  bool mine = isMine();
  for (const Ref<GameObject>& go : mine ? RemoteOnly : LocalOnly)
    if (go) go->SetActive(false);
}

void kz_PlayerSettings::Start() {
  NetworkView* view = GetComponent<NetworkView>();
  if (!view || !view->networked() || view->IsMine()) return;
  NetPlayer owner = view->Owner();
  if (!owner) return;
  gameObject().setName(owner.NickName());
  record_ = std::make_shared<VektPlayer>();
  record_->Name = owner.NickName();
  record_->Actor = &transform();
  record_->ActorView = view;
  record_->isRealPlayer = true;
  record_->isAlive = true;
  const NetValues& data = view->InstantiationData();
  if (const int32_t* team = data.empty() ? nullptr : data[0].get_if<int32_t>())
    record_->Team = static_cast<Team>(*team);
  record_->AimPosition = AimPositionReference();
  kz_EventHandler::Of(world()).RemoteActorChangeEvent(record_->Name, record_, true);
}

void kz_PlayerSettings::OnDestroy() {
  if (!record_) return;
  record_->Actor.reset();
  kz_EventHandler::Of(world()).RemoteActorChangeEvent(record_->Name, nullptr, false);
}

}  // namespace vekt
