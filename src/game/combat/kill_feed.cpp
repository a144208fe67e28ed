/*
 * Announces kills and highlight lines to the room and shows what arrives as lines of text. The
 * send methods add nothing themselves: a line shows on the sender only once the event comes back
 * through OnEvent. Entries and their end times lie in two queues pushed and popped together, so
 * equal positions belong together. Add and Update change the queues, and Redraw then rebuilds the
 * whole text.
 */
#include "game/combat/kill_feed.h"

#include "game/match/game_data.h"
#include "game/match/properties_keys.h"
#include "game/ui/game_texts.h"

namespace vekt {

void kz_KillFeed::OnEnable() {
  // The flag keeps a second enable from registering twice. Without a network service it stays
  // false, so the next enable tries again.
  if (NetworkService* n = NetworkService::Of(world()); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void kz_KillFeed::OnDisable() {
  if (NetworkService* n = NetworkService::Of(world()); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

void kz_KillFeed::SendKillMessageEvent(const std::string& killer, const std::string& killed, int32_t gunID,
                                       Team team, bool headshot) {
  NetworkService* n = NetworkService::Of(world());
  NetTable payload = WeaponKillPayload(killer, killed, gunID, team, headshot);
  if (!n || !n->RaiseEvent(PropertiesKeys::KillFeedEvent, payload, RpcTarget::All))
    log().Warning("The kill of " + killed + " could not be announced: not in a room");
}

void kz_KillFeed::SendTeamHighlightMessage(const std::string& killer, const std::string& message, Team team) {
  NetworkService* n = NetworkService::Of(world());
  NetTable payload = HighlightPayload(killer, message, team);
  if (!n || !n->RaiseEvent(PropertiesKeys::KillFeedEvent, payload, RpcTarget::All))
    log().Warning("The line \"" + killer + " " + message + "\" could not be announced: not in a room");
}

void kz_KillFeed::AddMessage(const std::string& message) {
  KillFeed e;
  e.Message = message;
  e.messageType = KillFeedMessageType::Message;
  Add(std::move(e));
}

void kz_KillFeed::OnEvent(uint8_t code, const NetTable& payload, const NetPlayer& sender) {
  if (code != PropertiesKeys::KillFeedEvent) return;
  KillFeed e;
  std::string error;
  if (!DecodeKillFeed(payload, e, error)) {
    log().Warning("A kill feed message from actor " + std::to_string(sender.ActorNumber()) +
                  " was dropped: " + error);
    return;
  }
  Add(std::move(e));
}

void kz_KillFeed::Add(KillFeed entry) {
  entry.TimeToShow = ShowTime;
  ++received_;
  // With a ShowTime of 5, an entry added at time 12 ends at 17.
  shownUntil_.push_back(world().time().time + entry.TimeToShow);
  entries_.push_back(std::move(entry));
  // Zero or a negative MaxEntries turns the cap off; with 6, the seventh entry pushes out the
  // first.
  while (MaxEntries > 0 && entries_.size() > static_cast<size_t>(MaxEntries)) {
    entries_.pop_front();
    shownUntil_.pop_front();
  }
  Redraw();
}

void kz_KillFeed::Update() {
  bool changed = false;
  // Looking at the front alone is enough while end times ascend, which holds as long as ShowTime
  // is not lowered during play.
  while (!shownUntil_.empty() && shownUntil_.front() <= world().time().time) {
    entries_.pop_front();
    shownUntil_.pop_front();
    changed = true;
  }
  if (changed) Redraw();
}

std::string kz_KillFeed::GunName(int32_t gunID) const {
  if (gunID < 0) {
    // Widened to 64 bits before the sign is turned, because the lowest int32 has no positive
    // counterpart. Id -2 reads CustomIcons[2], or gives "icon 2" when the list is shorter.
    size_t icon = static_cast<size_t>(-static_cast<int64_t>(gunID));
    return icon < CustomIcons.size() ? CustomIcons[icon] : "icon " + std::to_string(icon);
  }
  return kz_GameData::Of(world()).GetWeapon(gunID).Name;
}

std::string kz_KillFeed::Line(const KillFeed& e) const {
  switch (e.messageType) {
    case KillFeedMessageType::WeaponKillEvent:
      return e.Killer + " [" + GunName(e.GunID) + "] " + e.Killed +
             (e.HeadShot ? std::string(" ") + kz_GameTexts::HeadShot : "");
    case KillFeedMessageType::TeamHighlightMessage:
      return e.Killer + " " + e.Message;
    case KillFeedMessageType::Message:
      return e.Message;
  }
  return {};
}

void kz_KillFeed::Redraw() {
  if (!FeedText) return;
  std::string text;
  for (const KillFeed& e : entries_) {
    if (!text.empty()) text += "\n";
    text += Line(e);
  }
  FeedText->setText(std::move(text));
}

}  // namespace vekt
