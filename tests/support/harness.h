// Test harness: Worlds in a line, stepped on a manual clock, with their logs and UI at hand.
//
//   auto w = vekt::test::MakeWorld();
//   vekt::test::LoadScene(*w, R"({"objects": [{"name": "Box", "components": [{"type": "BoxCollider"}]}]})");
//   vekt::test::Step(*w, 30);               // 30 frames of 1/30 s
//   EXPECT_TRUE(w->log().Has("some fixed text"));
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace vekt::test {

inline constexpr float kDt = 1.0f / 30.0f;

// A World on the manual clock. The content directory comes from VEKT_CONTENT_DIR (set by ctest).
std::unique_ptr<World> MakeWorld(std::string name = "client", uint64_t seed = 1,
                                 std::filesystem::path dataDir = {});

void Step(World& w, int frames, float dt = kDt);
void StepSeconds(World& w, float seconds, float dt = kDt);
// Steps several Worlds together, one frame each in turn.
void StepAll(std::initializer_list<World*> worlds, int frames, float dt = kDt);
void StepAll(const std::vector<World*>& worlds, int frames, float dt = kDt);
// Steps until `done` holds; false when it did not within `maxFrames`.
bool StepUntil(World& w, const std::function<bool()>& done, int maxFrames = 3000, float dt = kDt);
bool StepAllUntil(const std::vector<World*>& worlds, const std::function<bool()>& done, int maxFrames = 3000,
                  float dt = kDt);

// Builds the objects of an inline scene description ({"objects": [...]}) into the World now, as a
// scene load would (the current scene's objects stay). Fails the test on content errors.
void LoadScene(World& w, std::string_view sceneJson);
// The text of the Text component on the object at `path` ("" when there is none).
std::string TextOf(World& w, std::string_view path);
// Every captured log line, one per line, for failure messages.
std::string Dump(const Log& log);

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vekt::test
