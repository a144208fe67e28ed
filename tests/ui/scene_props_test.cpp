/*
 * Checks small scene components by building a throwaway world for each test, running it for a
 * known simulated time or calling a handler directly, and reading the result from transforms,
 * images, texts or audio sources. The World::Scope opened beside a world stays alive to the end of
 * the test. Where a component applies its settings on activation, the test creates the object
 * inactive, fills in the fields and then calls SetActive(true). Later expectations in a test build
 * on the time and state left by earlier steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ui/scene_behaviours.h"
#include "game/ui/scene_props.h"
#include "game/ui/team_look.h"
#include "platform/input.h"
#include "platform/presentation.h"
#include "platform/ui.h"
#include "support/harness.h"

namespace vekt {
namespace {

TEST(Rotate, TurnsAHundredDegreesASecondAboutTheYaw) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& prop = w->CreateObject("Prop");
  prop.transform().setEulerAngles({10, 0, 0});
  prop.AddComponent<Rotate>();
  test::Step(*w, 1);  // starts
  // The baseline is taken after the starting step, so only the next 15 steps count: 15 x 0.1 s x
  // 100 degrees = 150. DeltaAngle gives the shortest signed turn, so a run past 180 degrees would
  // read as negative; 2 s would give -160.
  const float before = prop.transform().eulerAngles().y;
  test::Step(*w, 15, 0.1f);  // 1.5 s
  EXPECT_NEAR(math::DeltaAngle(before, prop.transform().eulerAngles().y), 150.0f, 0.5f);
  EXPECT_NEAR(prop.transform().eulerAngles().x, 10.0f, 0.01f) << "pitch kept";
}

TEST(RotatePlayerOnDrag, HorizontalSwipesTurnOppositeWaysVerticalOnesNot) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& model = w->CreateObject("Model");
  RotatePlayerOnDrag& drag = model.AddComponent<RotatePlayerOnDrag>();
  test::Step(*w, 1);
  auto yaw = [&] { return model.transform().eulerAngles().y; };

  drag.OnPointerDown({100, 100});
  // Moves 50 across and 100 down, so no turn results, yet the position must still be remembered.
  // The next drag then measures -50 across and 5 down from here; measured from the press at (100,
  // 100) it would be 0 across and wrongly count as vertical.
  drag.OnDrag({150, 200});  // mostly vertical
  EXPECT_NEAR(yaw(), 0, 0.01f);
  drag.OnDrag({100, 205});  // leftward from where the pointer was
  EXPECT_NEAR(math::DeltaAngle(0, yaw()), 10, 0.01f);
  // This swipe covers 60 units against 50 before, yet undoes the turn exactly: the step is a fixed
  // 10 degrees per drag event, not proportional to distance.
  drag.OnDrag({160, 205});  // rightward: back again
  EXPECT_NEAR(math::DeltaAngle(0, yaw()), 0, 0.01f);
  drag.OnDrag({160, 205});  // no movement
  EXPECT_NEAR(math::DeltaAngle(0, yaw()), 0, 0.01f);
}

TEST(kz_AudioFader, WaitsThenFadesToTheTargetAlongTheCurve) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& go = w->CreateObject("Music", nullptr, false);
  AudioSource& source = go.AddComponent<AudioSource>();
  source.clip = "theme";
  source.loop = true;
  kz_AudioFader& fader = go.AddComponent<kz_AudioFader>();
  fader.Delay = 0.5f;
  fader.FadeDutation = 2;
  fader.TargetVolume = 0.6f;
  go.SetActive(true);
  // Activation alone silences the source, before any step has run.
  EXPECT_FLOAT_EQ(source.volume, 0);
  test::StepSeconds(*w, 0.4f);
  EXPECT_FALSE(source.isPlaying());
  test::StepSeconds(*w, 0.2f);
  EXPECT_TRUE(source.isPlaying());
  // 1.4 s have now passed, 0.5 of them delay, so the fade is 0.9 / 2 = 0.45 done. Scaling a
  // straight ramp by the target would give 0.27 and miss the lower bound; cutting it off at 0.6
  // gives about 0.45.
  test::StepSeconds(*w, 0.8f);  // ~0.4 of the way
  EXPECT_GT(source.volume, 0.3f);
  EXPECT_LT(source.volume, 0.5f);
  // Brings the total to 3.4 s, beyond the 2.5 s at which delay and fade are both over.
  test::StepSeconds(*w, 2.0f);
  EXPECT_FLOAT_EQ(source.volume, 0.6f) << "the curve is clamped to the target volume";
}

TEST(kz_AnimatorReloadEvent, RelaysLayerOneOnlyToItsOwnWorld) {
  auto a = test::MakeWorld("a");
  auto b = test::MakeWorld("b");
  World::Scope scope(*a);
  Animator& animator = a->CreateObject("Body").AddComponent<Animator>();
  std::vector<std::pair<bool, std::string>> seenA;
  int seenB = 0;
  kz_AnimatorReloadEvent::OnTPReload(*a).AddListener([&](bool entering, Animator* who, std::string state) {
    EXPECT_EQ(who, &animator);
    seenA.emplace_back(entering, state);
  });
  kz_AnimatorReloadEvent::OnTPReload(*b).AddListener([&](bool, Animator*, std::string) { ++seenB; });
  // The relay is created outside any world, and the animator passed to each call belongs to world
  // a.
  kz_AnimatorReloadEvent relay;
  relay.OnStateEnter(animator, "Reload", 1);
  relay.OnStateEnter(animator, "Walk", 0);
  relay.OnStateExit(animator, "Reload", 1);
  relay.OnStateExit(animator, "Walk", 2);
  // Of four calls only the two on layer 1 get through; layers 0 and 2 are dropped. ASSERT stops
  // the test here, because indexing a shorter vector below would be undefined.
  ASSERT_EQ(seenA.size(), 2u);
  EXPECT_EQ(seenA[0], std::make_pair(true, std::string("Reload")));
  EXPECT_EQ(seenA[1], std::make_pair(false, std::string("Reload")));
  EXPECT_EQ(seenB, 0);
}

TEST(ChangeColorTheme, ImagesKeepTheirOpacityButtonsTakeTheirSet) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& buttonObject = w->CreateObject("Button");
  Image& buttonImage = buttonObject.AddComponent<Image>();
  Button& button = buttonObject.AddComponent<Button>();
  Image& dark = w->CreateObject("Dark").AddComponent<Image>();
  // An alpha of 0.25 differs from the 1 in Black, so the check below can tell that only red, green
  // and blue are replaced.
  dark.color = {0.3f, 0.3f, 0.3f, 0.25f};
  Image& light = w->CreateObject("Light").AddComponent<Image>();
  GameObject& themeObject = w->CreateObject("Theme", nullptr, false);
  ChangeColorTheme& theme = themeObject.AddComponent<ChangeColorTheme>();
  theme.Black = {0.1f, 0.1f, 0.1f, 1};
  theme.Yellow = {1, 1, 0, 1};
  theme.YellowBlock.normalColor = {0.9f, 0.8f, 0, 1};
  theme.AllBlackColour = {&dark};
  theme.AllYellowColour = {&light};
  theme.AllYellowColourButton = {&button};
  themeObject.SetActive(true);
  EXPECT_EQ(dark.color, (Color{0.1f, 0.1f, 0.1f, 0.25f}));
  EXPECT_EQ(light.color, (Color{1, 1, 0, 1}));
  EXPECT_EQ(buttonImage.color, theme.YellowBlock.normalColor);
  // Compares addresses: the theme hands out its own YellowBlock, not a copy, so the pointer is
  // tied to the component's lifetime.
  EXPECT_EQ(theme.ColorsOf(button), &theme.YellowBlock);
}

}  // namespace
}  // namespace vekt

namespace vekt {
namespace {

TEST(kz_GraphicTeamColor, TakesTheTeamsColourAndCapitalName) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  // The look functions belong to one world and must be set before the label is activated, since
  // that is when the colour and name are applied.
  TeamLook::Of(*w).GetTeamColor = [](int32_t team) { return team == 2 ? Color::Red() : Color::Green(); };
  TeamLook::Of(*w).GetTeamName = [](int32_t team) {
    return team == 2 ? std::string("Delta") : std::string("Alpha");
  };
  GameObject& go = w->CreateObject("Label", nullptr, false);
  Text& text = go.AddComponent<Text>();
  text.setText("?");
  kz_GraphicTeamColor& colour = go.AddComponent<kz_GraphicTeamColor>();
  colour.team = 2;
  colour.applyTeamName = true;
  go.SetActive(true);
  EXPECT_EQ(text.color, Color::Red()) << "found its own graphic";
  EXPECT_EQ(text.text(), "DELTA");

  // Without team functions the graphic keeps what it has.
  auto bare = test::MakeWorld("bare");
  // Makes the second world current while the first is still alive; the scopes unwind in reverse
  // order at the end of the test.
  World::Scope bareScope(*bare);
  GameObject& plain = bare->CreateObject("Plain");
  Image& image = plain.AddComponent<Image>();
  image.color = Color::Black();
  plain.AddComponent<kz_GraphicTeamColor>();
  EXPECT_EQ(image.color, Color::Black());
}

TEST(kz_FPArmsMaterial, Team1TextureForTeam1OtherwiseTeam2) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  kz_FPArmsMaterial& arms = w->CreateObject("Arms").AddComponent<kz_FPArmsMaterial>();
  // Each entry holds a material name, then the team 1 and the team 2 texture. The nameless entry
  // sits in the middle so that the gloves check proves the loop goes on after skipping it.
  arms.ArmsMaterials = {{"sleeves", "blue", "red"}, {"", "x", "y"}, {"gloves", "g1", "g2"}};
  // A reference, not a copy, so the checks after the second SelectTeamMaterial call see its
  // changes.
  const auto& textures = MaterialLibrary::Of(*w).mainTexture;
  arms.SelectTeamMaterial(1);
  EXPECT_EQ(textures.at("sleeves"), "blue");
  EXPECT_EQ(textures.at("gloves"), "g1");
  EXPECT_EQ(textures.count(""), 0u) << "an entry without a material is skipped";
  // Team 3 is neither 1 nor 2, which shows that the second texture is the fallback for other
  // teams.
  arms.SelectTeamMaterial(3);
  EXPECT_EQ(textures.at("sleeves"), "red");
  EXPECT_EQ(textures.at("gloves"), "g2");
}

}  // namespace
}  // namespace vekt

namespace vekt {
namespace {

TEST(kz_ExampleCompassCamera, YawFollowsTheCurveReadFromContent) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  // The component types must be registered before loading, because the scene text refers to them
  // by name.
  RegisterSceneBehaviourContent(w->content());
  test::LoadScene(*w, R"({"objects": [{"name": "Compass", "rotation": [20, 0, 0], "components": [
      {"type": "kz_ExampleCompassCamera", "Speed": 0.5, "Curve": [[0, 0], [1, 0.5], [2, 0.5]]}]}]})");
  GameObject* compass = w->Find("Compass");
  ASSERT_NE(compass, nullptr);
  // 1 s at speed 0.5 gives curve time 0.5, where the value is 0.25; a yaw of 90 means the curve
  // value is a fraction of a full 360 degree turn.
  test::Step(*w, 10, 0.1f);  // time 0.5: half way up the first key pair
  EXPECT_NEAR(compass->transform().eulerAngles().y, 90, 0.5f);
  EXPECT_NEAR(compass->transform().eulerAngles().x, 20, 0.01f) << "pitch kept";
  // From curve time 1 onwards the value stays 0.5, so the yaw rests at 180.
  test::Step(*w, 30, 0.1f);  // past the last key: flat
  EXPECT_NEAR(compass->transform().eulerAngles().y, 180, 0.5f);
}

}  // namespace
}  // namespace vekt
