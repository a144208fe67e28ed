/*
 * Steps a small world for 90 fixed frames and turns the outcome into an exit status. The walker's
 * timer and coroutine leave a count and a log line behind, and the status rests on those two; the
 * ground ray is only printed.
 */
#include "main/smoke.h"

#include <fmt/core.h>

#include "platform/engine.h"
#include "platform/physics.h"

namespace vekt {

namespace {

// Walks in a circle, and every second says where it is.
class Walker : public Component {
 public:
  float speed = 2.0f;
  int reports = 0;
  void Start() override {
    InvokeRepeating("Report", 1.0f, 1.0f, [this] {
      ++reports;
      log().Info(fmt::format("walker at {}", math::ToString(transform().position())));
    });
    StartCoroutine(Countdown());
  }
  void Update() override {
    // Scaled by deltaTime, so the turn is 45 degrees a second at any step: 135 degrees over the 3
    // s run.
    transform().Rotate({0, 45.0f * world().time().deltaTime, 0});
    transform().Translate(math::Forward() * speed * world().time().deltaTime);
  }
  Task Countdown() {
    for (int i = 3; i > 0; --i) {
      log().Info(fmt::format("countdown {}", i));
      // Three waits of 0.5 s put the final line about 1.5 s in, well inside the run.
      co_await Seconds{0.5f};
    }
    log().Info("countdown done");
  }
};

}  // namespace

int RunSmoke(bool banner) {
  if (banner) {
    fmt::print("vekt {}\n", VEKT_VERSION);
    fmt::print("subcommands: play, smoke");
#ifdef VEKT_HAVE_RELAY
    fmt::print(", relay");
#endif
#ifdef VEKT_HAVE_BACKEND
    fmt::print(", backend");
#endif
#ifdef VEKT_HAVE_JOIN
    fmt::print(", join");
#endif
    fmt::print("\n");
  }
  World world({.name = "smoke", .echoLog = true});
  GameObject& ground = world.CreateObject("Ground");
  ground.AddComponent<BoxCollider>().setSize({200, 1, 200});
  ground.transform().setPosition({0, -0.5f, 0});
  GameObject& walker = world.CreateObject("Walker");
  walker.AddComponent<Walker>();
  walker.transform().setPosition({0, 1, 0});

  const float dt = 1.0f / 30.0f;
  for (int frame = 0; frame < 90; ++frame) world.Step(dt);

  RaycastHit hit;
  bool grounded = world.physics().Raycast(walker.transform().position(), {0, -1, 0}, &hit, 10.0f);
  fmt::print("smoke: {} frames, {:.2f} s simulated, walker at {}, ground below: {}\n",
             world.time().frameCount, world.time().time, math::ToString(walker.transform().position()),
             grounded ? "yes" : "no");
  // The count must be exactly 2, so a change to the frame count, the step or the timer's delay or
  // interval must be matched here.
  bool ok = world.log().Has("countdown done") && walker.GetComponent<Walker>()->reports == 2;
  fmt::print(ok ? stdout : stderr, "smoke: {}\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace vekt
