/*
 * Checks the per-world event hub, where listeners are filed under an owner and a fired event calls
 * the ones still subscribed. The tests build fresh worlds, subscribe through the hub's event
 * fields, fire through its methods and compare what the listeners recorded. Together they cover
 * separation between worlds, subscription tied to enabling, and listeners that go away before or
 * during a call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/match/event_handler.h"
#include "support/harness.h"

namespace vekt {
namespace {

struct Listener : Component {};

TEST(EventHandler, OneHubPerWorld) {
  auto a = test::MakeWorld("a"), b = test::MakeWorld("b");
  int fired = 0;
  // Only the address of key matters: it is the owner the listener is filed under, so no component
  // is needed.
  int key = 0;
  kz_EventHandler::Of(*a).onLocalPlayerSpawn.Subscribe(&key, [&] { ++fired; });
  kz_EventHandler::Of(*b).PlayerLocalSpawnEvent();
  EXPECT_EQ(fired, 0);
  kz_EventHandler::Of(*a).PlayerLocalSpawnEvent();
  EXPECT_EQ(fired, 1);
}

TEST(EventHandler, SubscribeOnEnableUnsubscribeOnDisable) {
  struct Watcher : Component {
    std::vector<std::string>* seen = nullptr;
    void OnEnable() override {
      kz_EventHandler::Of(world()).onLocalKill.Subscribe(
          *this, [this](const KillInfo& k) { seen->push_back(k.Killer + ">" + k.Killed); });
    }
    void OnDisable() override { kz_EventHandler::Of(world()).onLocalKill.Unsubscribe(this); }
  };
  auto w = test::MakeWorld();
  std::vector<std::string> seen;
  GameObject& go = w->CreateObject("Watcher");
  // The lambda reads seen through this when the event fires, so setting it after AddComponent is
  // early enough even if OnEnable has already run.
  go.AddComponent<Watcher>().seen = &seen;
  auto& hub = kz_EventHandler::Of(*w);

  hub.FireLocalKillEvent({"Ann", "Bob", "Knife", false});
  go.SetActive(false);
  hub.FireLocalKillEvent({"Ann", "Cid", "Knife", false});
  go.SetActive(true);
  hub.FireLocalKillEvent({"Ann", "Dee", "Knife", true});
  EXPECT_EQ(seen, (std::vector<std::string>{"Ann>Bob", "Ann>Dee"}));
  // One and not two: disabling removed the first subscription before enabling added the next.
  EXPECT_EQ(hub.onLocalKill.listenerCount(), 1u);
}

TEST(EventHandler, DestroyedOwnersAndRemovalDuringACall) {
  auto w = test::MakeWorld();
  auto& hub = kz_EventHandler::Of(*w);
  std::vector<std::string> calls;
  GameObject& a = w->CreateObject("A");
  GameObject& b = w->CreateObject("B");
  Listener& la = a.AddComponent<Listener>();
  Listener& lb = b.AddComponent<Listener>();
  // A's listener takes B's out during the same call: B must not run.
  hub.onRoundEnd.Subscribe(la, [&] {
    calls.push_back("a");
    hub.onRoundEnd.Unsubscribe(&lb);
  });
  hub.onRoundEnd.Subscribe(lb, [&] { calls.push_back("b"); });
  hub.OnRoundEndEvent();
  EXPECT_EQ(calls, std::vector<std::string>{"a"});

  // A destroyed owner that never unsubscribed is skipped.
  calls.clear();
  w->DestroyImmediate(&a);
  hub.OnRoundEndEvent();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(hub.onRoundEnd.listenerCount(), 0u);
}

}  // namespace
}  // namespace vekt
