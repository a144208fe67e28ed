/*
 * Creates Worlds, steps them, builds inline scenes into them and reads back their texts and logs.
 * Tests move a World on by a fixed number of frames, or until a condition holds within a frame
 * limit. TempDir gives a test a directory that lives as long as the object.
 */
#include "support/harness.h"

#include <unistd.h>

#include <random>

#include "platform/content.h"
#include "platform/json.h"
#include "platform/ui.h"

namespace vekt::test {

std::unique_ptr<World> MakeWorld(std::string name, uint64_t seed, std::filesystem::path dataDir) {
  WorldOptions o;
  o.name = std::move(name);
  o.seed = seed;
  o.dataDir = std::move(dataDir);
  return std::make_unique<World>(std::move(o));
}

void Step(World& w, int frames, float dt) {
  for (int i = 0; i < frames; ++i) w.Step(dt);
}

void StepSeconds(World& w, float seconds, float dt) {
  // Rounds to the nearest frame: 0.9 s at 1/30 s may come out just under 27, and plain truncation
  // would drop a frame.
  int frames = static_cast<int>(seconds / dt + 0.5f);
  Step(w, frames, dt);
}

void StepAll(const std::vector<World*>& worlds, int frames, float dt) {
  for (int i = 0; i < frames; ++i)
    for (World* w : worlds) w->Step(dt);
}

void StepAll(std::initializer_list<World*> worlds, int frames, float dt) {
  StepAll(std::vector<World*>(worlds), frames, dt);
}

bool StepUntil(World& w, const std::function<bool()>& done, int maxFrames, float dt) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    w.Step(dt);
  }
  // Checked once more so that the last allowed frame counts too.
  return done();
}

bool StepAllUntil(const std::vector<World*>& worlds, const std::function<bool()>& done, int maxFrames,
                  float dt) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    for (World* w : worlds) w->Step(dt);
  }
  return done();
}

void LoadScene(World& w, std::string_view sceneJson) {
  World::Scope scope(w);
  Json doc = Json::parse(sceneJson);
  ContentContext ctx{w, "<inline scene>"};
  {
    World::Batch batch(w);
    const Json& objects = doc.at("objects");
    for (size_t i = 0; i < objects.size(); ++i)
      w.content().Build(objects[i], nullptr, ctx, "objects[" + std::to_string(i) + "]");
    // Runs after the whole list is built, so a deferred step can rely on objects that come later
    // in it.
    for (auto& d : ctx.deferred) d();
  }
  for (auto& e : ctx.errors) ADD_FAILURE() << e;
}

std::string TextOf(World& w, std::string_view path) {
  GameObject* go = w.Find(path);
  Text* t = go ? go->GetComponent<Text>() : nullptr;
  return t ? t->text() : std::string();
}

std::string Dump(const Log& log) {
  std::string out;
  for (auto& l : log.Lines()) out += "  " + l.text + "\n";
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("vekt-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing; an exception leaving a destructor would
  // end the test program.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vekt::test
