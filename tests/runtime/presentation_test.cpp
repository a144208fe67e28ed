// Headless presentation: what a camera sees and what was played.
#include <gtest/gtest.h>

#include "platform/presentation.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Builds a World and checks two things in it: which camera counts as the main one and where it
// maps points, then whether a sound source's playing state ends on time. The log is read last
// because it still holds sounds that have finished.
TEST(Presentation, MainCameraProjectsPointsAndSoundsAreRecorded) {
  auto w = test::MakeWorld();
  GameObject& camObject = w->CreateObject("Camera");
  camObject.setTag("MainCamera");
  Camera& cam = camObject.AddComponent<Camera>();
  EXPECT_EQ(Camera::Main(*w), &cam);
  Vector3 ahead = cam.WorldToViewportPoint({0, 0, 10});
  EXPECT_NEAR(ahead.x, 0.5f, 1e-5f);
  EXPECT_NEAR(ahead.y, 0.5f, 1e-5f);
  EXPECT_NEAR(ahead.z, 10.0f, 1e-5f);
  EXPECT_LT(cam.WorldToViewportPoint({0, 0, -10}).z, 0) << "behind the camera";
  EXPECT_GT(cam.WorldToViewportPoint({1, 0, 10}).x, 0.5f) << "right is right";
  cam.setEnabled(false);
  EXPECT_EQ(Camera::Main(*w), nullptr);

  AudioSource& src = w->CreateObject("Gun").AddComponent<AudioSource>();
  src.clip = "Fire";
  src.clipLength = 0.5f;
  src.Play();
  src.PlayOneShot("Reload");
  EXPECT_TRUE(src.isPlaying());
  // 0.6 s of stepped time passes the 0.5 s clip length, so isPlaying() turns false with no call to
  // stop the source.
  test::StepSeconds(*w, 0.6f);
  EXPECT_FALSE(src.isPlaying());
  auto& log = PresentationLog::Of(*w);
  EXPECT_EQ(log.Count("sound", "Fire"), 1u);
  EXPECT_EQ(log.Count("sound", "Reload"), 1u);
  EXPECT_EQ(log.events().front().object, "Gun");
}

}  // namespace
}  // namespace vekt
