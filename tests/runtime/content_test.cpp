// Scenes and templates from content files.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/content.h"
#include "platform/physics.h"
#include "platform/ui.h"
#include "support/harness.h"

namespace vekt {
namespace {

enum class Side { Left, Right };

// A component with one field of each kind the reader must fill: number, enum, list, a reference to
// a component and one to an object.
struct Door : Component {
  float speed = 1;
  Side side = Side::Left;
  std::vector<int> codes;
  Ref<Text> label;
  Ref<GameObject> hinge;
  // Tells when Awake ran: -1 means it has not, 1 that it saw the default speed, and a file's own
  // value that the fields were set first.
  float seenSpeedAtAwake = -1;
  void Awake() override { seenSpeedAtAwake = speed; }
};

// Ties the keys used in the JSON to the members. The registration goes through the given World's
// content, so each new World needs it before it loads anything that names a Door. The enum accepts
// just the texts listed here.
void RegisterDoor(World& w) {
  w.content()
      .Register<Door>("Door")
      .Field("speed", &Door::speed)
      .Enum("side", &Door::side, {{"Left", Side::Left}, {"Right", Side::Right}})
      .Field("codes", &Door::codes)
      .Field("label", &Door::label)
      .Field("hinge", &Door::hinge);
}

class ContentFiles : public ::testing::Test {
 protected:
  // The folders are made first because an ofstream does not create them. The stream is a
  // temporary, closed at the end of its statement, so the text is on disk before a World reads it.
  void Write(const std::string& relative, const std::string& text) {
    auto p = dir.path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Tests write their files before calling this, and Door is registered before the World is handed
  // over.
  std::unique_ptr<World> Make() {
    WorldOptions o;
    o.contentDir = dir.path();
    auto w = std::make_unique<World>(o);
    RegisterDoor(*w);
    return w;
  }
  // Belongs to the fixture, so it outlives the World that each test body holds.
  test::TempDir dir;
};

TEST_F(ContentFiles, TemplatesBuildWithFieldsSetBeforeAwakeAndReferencesResolved) {
  // The label names a child that comes later in the text, and "." is the object holding the
  // component.
  Write("templates/Gate.json", R"({
    "name": "Gate", "tag": "Door",
    "components": [{"type": "Door", "speed": 2.5, "side": "Right", "codes": [1, 2], "label": "Sign", "hinge": "."},
                   {"type": "BoxCollider", "size": [2, 3, 0.2]}],
    "children": [{"name": "Sign", "position": [0, 2, 0], "components": [{"type": "Text", "text": "EXIT"}]}]})");
  auto w = Make();
  GameObject* g = w->Instantiate("Gate", {5, 0, 0}, math::Euler(0, 90, 0));
  ASSERT_NE(g, nullptr) << test::Dump(w->log());
  Door* d = g->GetComponent<Door>();
  EXPECT_EQ(d->seenSpeedAtAwake, 2.5f);
  EXPECT_EQ(d->side, Side::Right);
  EXPECT_EQ(d->codes, (std::vector<int>{1, 2}));
  ASSERT_TRUE(d->label);
  EXPECT_EQ(d->label->text(), "EXIT");
  EXPECT_EQ(d->hinge.get(), g);
  EXPECT_EQ(g->tag(), "Door");
  // Turning about Y leaves heights alone, so the sign stands at 0 + 2.
  EXPECT_NEAR(d->label->transform().position().y, 2.0f, 1e-5f);
  EXPECT_EQ(g->GetComponent<BoxCollider>()->size(), Vector3(2, 3, 0.2f));
}

TEST_F(ContentFiles, ErrorsNameTheFileAndTheEntryAndNothingComesAlive) {
  // Five mistakes over three entries, with one sound object before them. "Ok/None" starts at an
  // object that exists and fails at its child.
  Write("scenes/broken.json", R"({"objects": [
    {"name": "Ok"},
    {"name": "Bad", "components": [{"type": "Door", "side": "Up", "speed": "fast"}, {"type": "Nope"}]},
    {"template": "Missing"},
    {"name": "Refs", "components": [{"type": "Door", "label": "Ok/None"}]}]})");
  auto w = Make();
  EXPECT_FALSE(w->LoadSceneNow("broken"));
  const auto& log = w->log();
  // Entries count from 0, so objects[1] is "Bad". One load must report all five mistakes, not stop
  // at the first.
  EXPECT_TRUE(log.Has("scenes/broken.json: objects[1].components[0] (Door).side: unknown value \"Up\""))
      << test::Dump(log);
  EXPECT_TRUE(log.Has("scenes/broken.json: objects[1].components[0] (Door).speed: expected a number"));
  EXPECT_TRUE(log.Has("scenes/broken.json: objects[1].components[1]: unknown component type \"Nope\""));
  EXPECT_TRUE(log.Has("scenes/broken.json: objects[2]: template: no template named \"Missing\""));
  EXPECT_TRUE(log.Has("scenes/broken.json: objects[3].components[0] (Door).label: no object \"Ok/None\""));
  // "Ok" has no mistake of its own, yet a scene with errors leaves none of its objects behind.
  EXPECT_EQ(w->Find("Ok"), nullptr);
  EXPECT_TRUE(w->FindObjectsOfType<Door>(true).empty());
}

TEST_F(ContentFiles, ScenesPlaceTemplatesWithOverrides) {
  Write("templates/Gate.json", R"({"name": "Gate", "components": [{"type": "Door"}]})");
  Write("scenes/yard.json", R"({"objects": [
    {"template": "Gate", "name": "NorthGate", "position": [0, 0, 50]},
    {"template": "Gate", "name": "SouthGate", "position": [0, 0, -50], "active": false}]})");
  auto w = Make();
  ASSERT_TRUE(w->LoadSceneNow("yard")) << test::Dump(w->log());
  ASSERT_NE(w->Find("NorthGate"), nullptr);
  EXPECT_EQ(w->Find("NorthGate")->transform().position(), Vector3(0, 0, 50));
  // Find passes over inactive objects, while the true below makes the search count them: hence
  // null here and two doors there.
  EXPECT_EQ(w->Find("SouthGate"), nullptr);
  EXPECT_EQ(w->FindObjectsOfType<Door>(true).size(), 2u);
}

TEST_F(ContentFiles, TemplateVariantsChangeFieldsBeforeAwake) {
  Write("templates/Gate.json", R"({"name": "Gate", "components": [{"type": "Door", "speed": 1}],
    "children": [{"name": "Sign", "components": [{"type": "Text", "text": "EXIT"}]}]})");
  // "set" goes from object path to component to field, "." being the root. The label is given only
  // here, as the base template has none.
  Write("templates/GoldGate.json", R"({"template": "Gate", "name": "GoldGate",
    "set": {".": {"Door": {"speed": 9, "label": "Sign"}}, "Sign": {"Text": {"text": "GOLD"}}}})");
  // One mistake at each level: an object, a component and a key that are not there.
  Write("templates/BadGate.json", R"({"template": "Gate", "set": {"Lid": {"Text": {"text": "x"}},
    "Sign": {"Door": {"speed": 2}, "Text": {"colour": 1}}}})");
  auto w = Make();
  GameObject* g = w->Instantiate("GoldGate", {0, 0, 0}, math::Identity());
  ASSERT_NE(g, nullptr) << test::Dump(w->log());
  EXPECT_EQ(g->name(), "GoldGate");
  Door* d = g->GetComponent<Door>();
  EXPECT_EQ(d->seenSpeedAtAwake, 9.0f);
  ASSERT_TRUE(d->label);
  EXPECT_EQ(d->label->text(), "GOLD");

  EXPECT_EQ(w->Instantiate("BadGate", {0, 0, 0}, math::Identity()), nullptr);
  const auto& log = w->log();
  EXPECT_TRUE(log.Has("templates/BadGate.json: template.set.Lid: the template has no object \"Lid\""))
      << test::Dump(log);
  EXPECT_TRUE(log.Has("templates/BadGate.json: template.set.Sign.Door: the object has no such component"));
  EXPECT_TRUE(log.Has("templates/BadGate.json: template.set.Sign.Text.colour: unknown key"));
  // The one door is GoldGate's; a leftover from BadGate would make it two.
  EXPECT_EQ(w->FindObjectsOfType<Door>(true).size(), 1u) << "nothing of the broken variant stays";
}

}  // namespace
}  // namespace vekt
