// The kill feed: who killed whom with what, and highlight lines ("Has committed suicide"), shown on
// every client.
//
// A client that has something to announce raises the networked event 106 (to everyone, itself
// included through the relay) with one of two payloads, told apart by "mt":
//   weapon kill     {"killer", "killed", "gunid" int32, "team" Team, "headshot" bool, "mt" 0}
//   team highlight  {"killer", "message", "team" Team, "mt" 1}
// Every client turns what it receives into KillFeed entries. A payload that does not read is logged
// and dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "game/combat/kill_feed_payload.h"
#include "game/match/collaborators.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class kz_KillFeed : public Component, public NetCallbacks, public IKillFeedSender {
 public:
  // Scene fields.
  Ref<Text> FeedText;                    // the lines of the entries shown, newest last; optional
  int32_t MaxEntries = 6;                // the oldest goes beyond this
  float ShowTime = 5;                    // seconds an entry stays
  std::vector<std::string> CustomIcons;  // names shown for negative gun ids (index = −id)

  // Network messages ---------------------------------------------------------------------------------
  void SendKillMessageEvent(const std::string& killer, const std::string& killed, int32_t gunID, Team team,
                            bool headshot);
  void SendTeamHighlightMessage(const std::string& killer, const std::string& message, Team team) override;
  // A line shown on this client only.
  void AddMessage(const std::string& message);

  // What is shown now, oldest first.
  const std::deque<KillFeed>& entries() const { return entries_; }
  // The line of one entry as the feed shows it.
  std::string Line(const KillFeed& entry) const;
  // Entries received since the feed was enabled (shown or already gone).
  size_t received() const { return received_; }

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnEvent(uint8_t code, const NetTable& payload, const NetPlayer& sender) override;

 private:
  void Add(KillFeed entry);
  void Redraw();
  std::string GunName(int32_t gunID) const;

  std::deque<KillFeed> entries_;
  std::deque<float> shownUntil_;
  size_t received_ = 0;
  bool listening_ = false;
};

}  // namespace vekt
