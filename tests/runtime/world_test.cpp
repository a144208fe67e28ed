// Scene objects, hooks, destruction, scheduling and sequences.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "platform/engine.h"
#include "support/harness.h"

namespace vekt {
namespace {

using test::kDt;
using test::MakeWorld;
using test::Step;

// Records every hook it receives, with the frame number, into a shared journal.
struct Journal {
  std::vector<std::string> lines;
  std::string Joined() const {
    std::string s;
    for (auto& l : lines) s += l + ";";
    return s;
  }
};

class Recorder : public Component {
 public:
  Recorder(Journal& j, std::string id) : j_(j), id_(std::move(id)) {}
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override { Note("FixedUpdate"); }
  void Update() override { Note("Update"); }
  void LateUpdate() override { Note("LateUpdate"); }
  void OnDisable() override { Note("OnDisable"); }
  void OnDestroy() override { Note("OnDestroy"); }

 private:
  void Note(const char* hook) {
    j_.lines.push_back(id_ + "." + hook + "@" + std::to_string(world().time().frameCount));
  }
  Journal& j_;
  std::string id_;
};

TEST(WorldHooks, RunInTheDocumentedOrderAcrossALife) {
  Journal j;  // outlives the World, whose teardown still reports hooks
  auto w = MakeWorld();
  GameObject& go = w->CreateObject("A");
  go.AddComponent<Recorder>(j, "a");
  // Awake and OnEnable at once; Start before the first fixed step; 1/30 s holds one 0.02 s step.
  EXPECT_EQ(j.Joined(), "a.Awake@0;a.OnEnable@0;");
  Step(*w, 1);
  EXPECT_EQ(j.Joined(), "a.Awake@0;a.OnEnable@0;a.Start@1;a.FixedUpdate@1;a.Update@1;a.LateUpdate@1;");
  j.lines.clear();
  go.SetActive(false);
  go.SetActive(true);
  w->Destroy(&go);
  EXPECT_TRUE(w->Find("A")) << "destruction waits for the end of the frame";
  Step(*w, 1);
  // The second frame's 1/30 s plus the first frame's remainder hold two 0.02 s steps.
  EXPECT_EQ(
      j.Joined(),
      "a.OnDisable@1;a.OnEnable@1;a.FixedUpdate@2;a.FixedUpdate@2;a.Update@2;a.LateUpdate@2;a.OnDisable@2;"
      "a.OnDestroy@2;");
  EXPECT_EQ(w->Find("A"), nullptr);
}

TEST(WorldHooks, InactiveObjectsWakeOnFirstActivationAndChildrenFollowParents) {
  Journal j;  // outlives the World, whose teardown still reports hooks
  auto w = MakeWorld();
  GameObject& parent = w->CreateObject("P", nullptr, false);
  GameObject& child = w->CreateObject("C", &parent.transform());
  child.AddComponent<Recorder>(j, "c");
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_TRUE(child.activeSelf());
  Step(*w, 1);
  EXPECT_TRUE(j.lines.empty()) << j.Joined();
  parent.SetActive(true);
  EXPECT_EQ(j.Joined(), "c.Awake@1;c.OnEnable@1;");
  // A disabled component keeps its object's other hooks but gets none of its own.
  child.GetComponent<Recorder>()->setEnabled(false);
  j.lines.clear();
  Step(*w, 1);
  EXPECT_EQ(j.Joined(), "");
}

// Off and on again in one frame, as a pooled object is: every component of the object and of its
// child gets one OnDisable and one OnEnable, however many there are, and a component that a hook
// adds on the way is enabled once, not again by the walk that was under way.
TEST(WorldHooks, SwitchingOffAndOnInOneFrameReachesEveryComponentOnce) {
  struct AddsOne : Component {
    Journal* j = nullptr;
    void OnEnable() override {
      if (!added) added = &gameObject().AddComponent<Recorder>(*j, "added");
    }
    Recorder* added = nullptr;
  };
  for (int components : {1, 8, 9, 12}) {
    SCOPED_TRACE(components);
    Journal j;
    auto w = MakeWorld();
    GameObject& go = w->CreateObject("Pooled");
    for (int i = 0; i < components; ++i) go.AddComponent<Recorder>(j, "r" + std::to_string(i));
    w->CreateObject("Child", &go.transform()).AddComponent<Recorder>(j, "child");
    go.SetActive(false);
    AddsOne& adder = go.AddComponent<AddsOne>();
    adder.j = &j;
    Step(*w, 1);
    j.lines.clear();
    go.SetActive(true);  // the adder adds its recorder while the components are being enabled
    go.SetActive(false);
    go.SetActive(true);
    std::vector<std::string> ids{"child", "added"};
    for (int i = 0; i < components; ++i) ids.push_back("r" + std::to_string(i));
    for (const std::string& id : ids) {
      auto count = [&](const std::string& hook) {
        return std::count(j.lines.begin(), j.lines.end(), id + "." + hook + "@1");
      };
      EXPECT_EQ(count("OnEnable"), 2) << id;
      EXPECT_EQ(count("OnDisable"), 1) << id;
    }
    EXPECT_EQ(go.GetComponents<Recorder>().size(), static_cast<size_t>(components + 1));
  }
}

TEST(WorldHooks, BatchDefersAwakeUntilFieldsAreSet) {
  auto w = MakeWorld();
  struct Probe : Component {
    int value = 0;
    int seenAtAwake = -1;
    void Awake() override { seenAtAwake = value; }
  };
  Probe* p = nullptr;
  {
    World::Batch batch(*w);
    p = &w->CreateObject("X").AddComponent<Probe>();
    p->value = 7;
  }
  EXPECT_EQ(p->seenAtAwake, 7);
}

TEST(WorldDestroy, DelayedDestroyAndRefsThatOutliveTheirObject) {
  auto w = MakeWorld();
  GameObject& go = w->CreateObject("Temp");
  GameObject& kid = w->CreateObject("Kid", &go.transform());
  Ref<GameObject> ref(&go);
  Ref<Transform> kidRef(&kid.transform());
  w->Destroy(&go, 0.5f);
  Step(*w, 14);  // 0.467 s
  EXPECT_TRUE(ref);
  Step(*w, 1);  // 0.5 s: destroyed at the end of this frame
  EXPECT_FALSE(ref);
  EXPECT_FALSE(kidRef) << "children go with their parent";
  EXPECT_EQ(w->Find("Kid"), nullptr);
}

// Destroy queues for the frame's end; an object (or component) destroyed at once before then, on its
// own or with its parent, leaves the queue with it.
TEST(WorldDestroy, QueuedObjectsDestroyedAtOnceLeaveTheQueue) {
  for (int queued : {0, 1, 2}) {  // the parent, its child, the child's component
    SCOPED_TRACE(queued);
    Journal j;
    auto w = MakeWorld();
    GameObject& parent = w->CreateObject("P");
    GameObject& child = w->CreateObject("C", &parent.transform());
    Recorder& r = child.AddComponent<Recorder>(j, "c");
    if (queued == 0) w->Destroy(&parent);
    if (queued == 1) w->Destroy(&child);
    if (queued == 2) w->Destroy(&r);
    w->DestroyImmediate(&parent);
    Step(*w, 1);
    EXPECT_EQ(std::count(j.lines.begin(), j.lines.end(), "c.OnDestroy@0"), 1);
    EXPECT_EQ(w->Find("C"), nullptr);
  }
}

TEST(WorldDestroy, ScenesReplaceObjectsButKeepPersistentOnes) {
  auto w = MakeWorld();
  w->RegisterScene("One", [](World& world) { world.CreateObject("FromOne"); });
  w->RegisterScene("Two", [](World& world) { world.CreateObject("FromTwo"); });
  ASSERT_TRUE(w->LoadSceneNow("One"));
  GameObject& keeper = w->CreateObject("Keeper");
  w->DontDestroyOnLoad(keeper);
  w->LoadScene("Two");
  EXPECT_TRUE(w->Find("FromOne")) << "loads wait for the end of the frame";
  Step(*w, 1);
  EXPECT_EQ(w->Find("FromOne"), nullptr);
  EXPECT_TRUE(w->Find("FromTwo"));
  EXPECT_TRUE(w->Find("Keeper"));
  EXPECT_EQ(w->activeScene(), "Two");
  EXPECT_FALSE(w->LoadSceneNow("Missing"));
  EXPECT_TRUE(w->log().Has("No scene named Missing"));
}

TEST(WorldScheduling, DelayedAndRepeatingCallsFireOnTheirFrames) {
  auto w = MakeWorld();
  struct Host : Component {};
  Host& h = w->CreateObject("H").AddComponent<Host>();
  std::vector<int64_t> once, repeat;
  h.Invoke("Once", 0.1f, [&] { once.push_back(w->time().frameCount); });
  h.InvokeRepeating("Tick", 0.2f, 0.5f, [&] { repeat.push_back(w->time().frameCount); });
  EXPECT_TRUE(h.IsInvoking("Once"));
  EXPECT_TRUE(h.IsInvoking("Tick"));
  // 1/30 s frames: 0.1 s falls on frame 3, 0.2 on 6, 0.7 on 21, 1.2 on 36.
  Step(*w, 36);
  EXPECT_EQ(once, (std::vector<int64_t>{3}));
  EXPECT_EQ(repeat, (std::vector<int64_t>{6, 21, 36}));
  EXPECT_FALSE(h.IsInvoking("Once"));
  h.CancelInvoke("Tick");
  Step(*w, 30);
  EXPECT_EQ(repeat.size(), 3u);
  // Destroying the owner cancels what it scheduled.
  h.Invoke("Late", 0.1f, [&] { once.push_back(-1); });
  w->Destroy(&h.gameObject());
  Step(*w, 10);
  EXPECT_EQ(once.size(), 1u);
}

TEST(WorldScheduling, TimeScaleStopsScaledWaitsButNotRealOnes) {
  auto w = MakeWorld();
  struct Host : Component {};
  Host& h = w->CreateObject("H").AddComponent<Host>();
  int scaled = 0, real = 0;
  h.Invoke("S", 0.5f, [&] { ++scaled; });
  h.StartCoroutine([](int& r) -> Task {
    co_await RealSeconds{0.5f};
    ++r;
  }(real));
  w->time().timeScale = 0;
  Step(*w, 30);
  EXPECT_EQ(scaled, 0);
  EXPECT_EQ(real, 1);
  w->time().timeScale = 1;
  Step(*w, 16);
  EXPECT_EQ(scaled, 1);
}

struct Sequencer : Component {
  std::vector<std::string> trace;
  bool flag = false;
  void Note(const std::string& s) { trace.push_back(s + "@" + std::to_string(world().time().frameCount)); }
  Task Inner() {
    Note("inner-start");
    co_await Seconds{0.1f};
    Note("inner-end");
  }
  Task Run() {
    Note("start");
    co_await NextFrame{};
    Note("next");
    co_await Seconds{0.2f};
    Note("seconds");
    co_await Inner();
    Note("after-inner");
    co_await WaitUntil{[this] { return flag; }};
    Note("until");
    co_await EndOfFrame{};
    Note("end-of-frame");
  }
};

TEST(WorldSequences, WaitsResumeOnTheRightFrames) {
  auto w = MakeWorld();
  Sequencer& s = w->CreateObject("S").AddComponent<Sequencer>();
  CoroutineHandle h = s.StartCoroutine(s.Run());
  EXPECT_EQ(s.trace, (std::vector<std::string>{"start@0"})) << "runs at once until the first wait";
  Step(*w, 1);  // next frame
  Step(*w, 6);  // 0.2 s after frame 1 (t = 0.033) is 0.233: frame 7
  Step(*w, 3);  // inner 0.1 s after 0.233: frame 10
  ASSERT_EQ(s.trace.size(), 6u) << ::testing::PrintToString(s.trace);
  EXPECT_EQ(s.trace[1], "next@1");
  EXPECT_EQ(s.trace[2], "seconds@7");
  EXPECT_EQ(s.trace[3], "inner-start@7");
  EXPECT_EQ(s.trace[4], "inner-end@10");
  EXPECT_EQ(s.trace[5], "after-inner@10");
  Step(*w, 5);
  EXPECT_TRUE(s.IsRunning(h));
  s.flag = true;
  Step(*w, 1);
  EXPECT_EQ(s.trace.back(), "end-of-frame@16");
  EXPECT_EQ(s.trace[s.trace.size() - 2], "until@16");
  EXPECT_FALSE(s.IsRunning(h));
}

TEST(WorldSequences, StoppedByDisableOrDestroyAndNestedFramesGoToo) {
  auto w = MakeWorld();
  Sequencer& s = w->CreateObject("S").AddComponent<Sequencer>();
  s.StartCoroutine(s.Run());
  Step(*w, 8);  // inside Inner
  ASSERT_EQ(s.trace.back(), "inner-start@7");
  s.setEnabled(false);
  EXPECT_EQ(w->scheduler().runningCount(), 0u);
  s.setEnabled(true);
  Step(*w, 20);
  EXPECT_EQ(s.trace.back(), "inner-start@7") << "a stopped sequence never resumes";
  EXPECT_FALSE(s.StartCoroutine(s.Run()) == CoroutineHandle{});
  w->Destroy(&s.gameObject());
  Step(*w, 1);
  EXPECT_EQ(w->scheduler().runningCount(), 0u);
}

TEST(WorldSequences, AsynchronousResultsResumeInCompletionOrder) {
  auto w = MakeWorld();
  struct Host : Component {};
  Host& h = w->CreateObject("H").AddComponent<Host>();
  Promise<int> a, b;
  std::vector<int> got;
  auto waiter = [](Future<int> f, std::vector<int>& out) -> Task { out.push_back(co_await f); };
  h.StartCoroutine(waiter(a.future(), got));
  h.StartCoroutine(waiter(b.future(), got));
  b.Complete(2);
  a.Complete(1);
  EXPECT_TRUE(got.empty()) << "completion never resumes from inside the completing code";
  Step(*w, 1);
  EXPECT_EQ(got, (std::vector<int>{2, 1}));
  // A promise that completes after its World is gone does nothing.
  Promise<int> late;
  h.StartCoroutine(waiter(late.future(), got));
  w.reset();
  late.Complete(3);
  EXPECT_EQ(got.size(), 2u);
}

TEST(WorldLookups, ComponentsAndObjectsAreFoundWhereTheyLive) {
  auto w = MakeWorld();
  struct Marker : Component {};
  struct Other : Component {};
  GameObject& root = w->CreateObject("Root");
  GameObject& mid = w->CreateObject("Mid", &root.transform());
  GameObject& leaf = w->CreateObject("Leaf", &mid.transform());
  Marker& m = leaf.AddComponent<Marker>();
  root.AddComponent<Other>();
  EXPECT_EQ(root.GetComponentInChildren<Marker>(), &m);
  EXPECT_NE(leaf.GetComponentInParent<Other>(), nullptr);
  EXPECT_EQ(w->FindObjectOfType<Marker>(), &m);
  EXPECT_EQ(w->Find("Root/Mid/Leaf"), &leaf);
  EXPECT_EQ(leaf.path(), "Root/Mid/Leaf");
  mid.SetActive(false);
  EXPECT_EQ(root.GetComponentInChildren<Marker>(), nullptr);
  EXPECT_EQ(root.GetComponentInChildren<Marker>(true), &m);
  EXPECT_EQ(w->FindObjectOfType<Marker>(), nullptr);
  EXPECT_EQ(w->Find("Leaf"), nullptr);
  // The singleton registry caches, and forgets a destroyed instance.
  EXPECT_EQ(w->Instance<Other>(), root.GetComponent<Other>());
  w->DestroyImmediate(&root);
  EXPECT_EQ(w->Instance<Other>(), nullptr);
}

// A search that found no instance is not repeated until something could be found: each way an
// instance becomes findable after a miss shows it at once.
TEST(WorldLookups, AnInstanceLookedForInVainIsFoundOnceItAppears) {
  struct Wanted : Component {};
  auto w = MakeWorld();
  EXPECT_EQ(w->Instance<Wanted>(), nullptr);
  EXPECT_EQ(w->Instance<Wanted>(), nullptr);
  Wanted& added = w->CreateObject("Added").AddComponent<Wanted>();
  EXPECT_EQ(w->Instance<Wanted>(), &added) << "added after the miss";
  w->DestroyImmediate(&added.gameObject());
  EXPECT_EQ(w->Instance<Wanted>(), nullptr);

  GameObject& hidden = w->CreateObject("Hidden", nullptr, false);
  Wanted& inactive = hidden.AddComponent<Wanted>();
  EXPECT_EQ(w->Instance<Wanted>(), nullptr) << "an inactive object is not searched";
  hidden.SetActive(true);
  EXPECT_EQ(w->Instance<Wanted>(), &inactive) << "activated after the miss";
  w->DestroyImmediate(&hidden);

  GameObject& off = w->CreateObject("Off", nullptr, false);
  GameObject& child = w->CreateObject("Child", &off.transform());
  Wanted& moved = child.AddComponent<Wanted>();
  EXPECT_EQ(w->Instance<Wanted>(), nullptr);
  child.transform().SetParent(nullptr);
  EXPECT_EQ(w->Instance<Wanted>(), &moved) << "moved out of an inactive parent after the miss";
}

// Every move of an object changes the version of every transform below it, however often it moves and
// whichever of them was read (version or pose) between the moves.
TEST(WorldTransforms, EveryMoveChangesTheVersionOfEveryTransformBelow) {
  auto w = MakeWorld();
  Transform& root = w->CreateObject("Root").transform();
  Transform& mid = w->CreateObject("Mid", &root).transform();
  Transform& leaf = w->CreateObject("Leaf", &mid).transform();
  leaf.setLocalPosition({0, 0, 1});
  struct Step {
    Transform* moved;
    Transform* read;  // its version is read before the next move (null: nothing is read)
    bool pose;        // and its world position too
  };
  const std::vector<Step> steps = {
      {&root, nullptr, false}, {&root, &leaf, false}, {&root, nullptr, false}, {&mid, &mid, false},
      {&root, nullptr, false}, {&root, &leaf, true},  {&mid, nullptr, false},  {&root, &root, false},
      {&root, &leaf, false},   {&mid, &leaf, false},  {&root, nullptr, false},
  };
  Transform* all[] = {&root, &mid, &leaf};
  uint64_t seen[] = {root.version(), mid.version(), leaf.version()};
  bool moved[] = {false, false, false};  // an ancestor or itself moved since its version was read
  auto read = [&](size_t at, const std::string& when) {
    if (moved[at]) {
      EXPECT_GT(all[at]->version(), seen[at]) << when << ", " << all[at]->gameObject().name();
    }
    seen[at] = all[at]->version();
    moved[at] = false;
  };
  float x = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    x += 1;
    steps[i].moved->setLocalPosition({x, 0, 0});
    for (size_t at = 0; at < 3; ++at) moved[at] = moved[at] || all[at]->IsChildOf(*steps[i].moved);
    if (Transform* r = steps[i].read) {
      read(static_cast<size_t>(std::find(all, all + 3, r) - all), "step " + std::to_string(i));
      if (steps[i].pose) r->position();
    }
  }
  for (size_t at = 0; at < 3; ++at) read(at, "at the end");
  EXPECT_EQ(leaf.position(), root.position() + mid.localPosition() + Vector3(0, 0, 1));
  EXPECT_EQ(leaf.localPosition(), Vector3(0, 0, 1));
}

TEST(WorldLookups, TwoWorldsShareNothing) {
  auto a = MakeWorld("a", 7), b = MakeWorld("b", 7);
  struct Counter {
    int n = 0;
  };
  a->Statics<Counter>().n = 5;
  EXPECT_EQ(b->Statics<Counter>().n, 0);
  EXPECT_EQ(a->random().Range(0, 1000000), b->random().Range(0, 1000000)) << "same seed, same numbers";
  struct Probe : Component {
    World* seen = nullptr;
    void Update() override { seen = World::Current(); }
  };
  Probe& pa = a->CreateObject("P").AddComponent<Probe>();
  Probe& pb = b->CreateObject("P").AddComponent<Probe>();
  test::StepAll({a.get(), b.get()}, 1);
  EXPECT_EQ(pa.seen, a.get());
  EXPECT_EQ(pb.seen, b.get());
  // Scene singletons follow the current World, and outside of any World there is none (no abort).
  {
    World::Scope scope(*b);
    EXPECT_EQ(CurrentInstance<Probe>(), &pb);
  }
  EXPECT_EQ(World::Current(), nullptr);
  EXPECT_EQ(CurrentInstance<Probe>(), nullptr);
  EXPECT_EQ(CurrentInstance<Probe>(), nullptr);
}

TEST(WorldRandom, RangesFollowTheirEndRules) {
  auto w = MakeWorld();
  Random& r = w->random();
  bool sawLow = false;
  for (int i = 0; i < 5000; ++i) {
    int v = r.Range(0, 3);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3) << "the upper bound of an integer range is excluded";
    float f = r.Range(-2.0f, 2.0f);
    ASSERT_GE(f, -2.0f);
    ASSERT_LE(f, 2.0f);
    sawLow = sawLow || v == 0;
    ASSERT_LE(math::Length(r.InsideUnitSphere()), 1.0f + 1e-6f);
  }
  EXPECT_TRUE(sawLow);
  EXPECT_EQ(r.Range(5, 5), 5);
}

TEST(WorldTime, FixedStepsFollowTheAccumulator) {
  auto w = MakeWorld();
  struct Counter : Component {
    int fixed = 0;
    void FixedUpdate() override { ++fixed; }
  };
  Counter& c = w->CreateObject("C").AddComponent<Counter>();
  Step(*w, 30);  // one second of 1/30 s frames at 0.02 s steps
  EXPECT_EQ(c.fixed, 50);
  EXPECT_NEAR(w->time().time, 1.0f, 1e-4f);
  EXPECT_EQ(w->time().frameCount, 30);
}

}  // namespace
}  // namespace vekt
