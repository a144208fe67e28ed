/*
 * Runs the frame-by-frame and timed behaviour of small scene components. The splash moves through
 * its images in Update, one fade at a time, and leaves for the next scene once the list is used
 * up; a per-World flag makes later splashes hide themselves. Decals and temporary objects rely on
 * engine timers instead. The portrait grid compares a remembered count each frame and places its
 * portraits only when that count differs.
 */
#include "game/ui/scene_behaviours.h"

#include "game/ui/scene_props.h"
#include "game/ui/team_look.h"
#include "platform/content.h"

namespace vekt {

// ---------------------------------------------------------------------------------------------
// AnimateSplash

void AnimateSplash::Awake() {
  gameObject().SetActive(true);
  if (world().Statics<Statics>().hasShow) {
    gameObject().SetActive(false);
    return;
  }
  Index = 0;
  AlphaValue = 0;
  Accending = true;
  running_ = true;
  Show(0, true);
}

// The range check lets Awake ask for image 0 even when the list is empty.
void AnimateSplash::Show(int index, bool on) {
  if (index < 0 || index >= static_cast<int>(SplashImage.size())) return;
  if (Image* image = SplashImage[static_cast<size_t>(index)].get()) image->setEnabled(on);
}

void AnimateSplash::Update() {
  if (!running_) return;
  // A Slowing of zero or less becomes a tiny divisor, so the step is huge and each fade ends
  // within a few frames instead of dividing by zero.
  const float step = world().time().deltaTime / (Slowing > 0 ? Slowing : 1e-6f);
  if (Index >= 0 && Index < static_cast<int>(SplashImage.size())) {
    if (Image* image = SplashImage[static_cast<size_t>(Index)].get()) {
      image->color = Color;
      image->color.a = AlphaValue;
    }
    if (Accending) {
      AlphaValue += step;
      if (AlphaValue > 1) Accending = false;
      return;
    }
    AlphaValue -= step;
    if (AlphaValue >= 0) return;
    Show(Index, false);
    ++Index;
    if (Index < static_cast<int>(SplashImage.size())) {
      AlphaValue = 0;
      Accending = true;
      Show(Index, true);
      return;
    }
  }
  // After the last image (or with none at all): on to the lobby, once.
  running_ = false;
  // Set before the scene change, so a splash that wakes later in the same World switches itself
  // off.
  world().Statics<Statics>().hasShow = true;
  world().LoadScene(kNextScene);
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

void DecalDestroyer::OnEnable() {
  // Armed on each enable, since a pooled decal is switched on again for every use. OnDisable
  // cancels by this same name, so the two strings must match.
  Invoke("Remove", lifeTime, [this] {
    if (Pooled)
      gameObject().SetActive(false);  // the pool's member hands the object back to its pool
    else
      world().Destroy(&gameObject());
  });
}

// A decal switched off early (reused by its pool) must not be removed by its previous life's timer.
void DecalDestroyer::OnDisable() {
  CancelInvoke("Remove");
}

void DestroyAfter::Start() {
  if (destroyAfter > 0) world().Destroy(&gameObject(), destroyAfter);
}

void DestroyAfter::Desactive() {
  gameObject().SetActive(false);
}

// ---------------------------------------------------------------------------------------------
// SetPeopleImage

SetPeopleImage::Grid SetPeopleImage::GridFor(int n) {
  if (n <= 0) return {};
  int b = 0;
  while ((b + 1) * (b + 1) <= n) ++b;
  // For 5, b is 2 and one row is added: 2 columns by 3 rows. For 7, which exceeds 2 * 2 + 2, a
  // column is added too: 3 by 3. Either way there are at least n cells.
  Grid g{b, b};
  if (b * b != n) ++g.rows;
  // sqrt(n) - b >= 0.5  <=>  n >= b^2 + b + 1/4  <=>  n > b^2 + b for whole numbers.
  if (n > b * b + b) ++g.columns;
  return g;
}

void SetPeopleImage::Update() {
  const int n = static_cast<int>(People.size());
  if (n == PeopleCount) return;
  RectTransform* parent = Parent.get();
  // PeopleCount stays unchanged here, so the layout is tried again each frame until a parent is
  // set.
  if (!parent) return;
  const Grid g = GridFor(n);
  if (g.columns > 0 && g.rows > 0) {
    const float width = parent->sizeDelta.x / static_cast<float>(g.columns);
    const float height = parent->sizeDelta.y / static_cast<float>(g.rows);
    for (int i = 0; i < n; ++i) {
      RectTransform* p = People[static_cast<size_t>(i)].get();
      // A missing portrait still uses up its cell, so the others keep their places.
      if (!p) continue;
      // Cells fill left to right from the bottom row: with 3 columns, portrait 4 lands in column
      // 1, row 1.
      const int c = i % g.columns, r = i / g.columns;
      // Measured from the lower-left corner of the screen-space canvas.
      p->anchorMin = p->anchorMax = {0, 0};
      p->anchoredPosition = {width * (static_cast<float>(c) + 0.5f), height * (static_cast<float>(r) + 0.5f)};
      p->sizeDelta = {width, height};
    }
  }
  PeopleCount = n;
}

// ---------------------------------------------------------------------------------------------

void RegisterSceneBehaviourContent(ContentRegistry& r) {
  RegisterScenePropContent(r);
  RegisterTeamLookContent(r);
  // Index, AlphaValue and Accending are left out because Awake resets them.
  r.Register<AnimateSplash>("AnimateSplash")
      .Field("SplashImage", &AnimateSplash::SplashImage)
      .Field("Slowing", &AnimateSplash::Slowing)
      .Field("Color", &AnimateSplash::Color);
  r.Register<DecalDestroyer>("DecalDestroyer")
      .Field("Pooled", &DecalDestroyer::Pooled)
      .Field("lifeTime", &DecalDestroyer::lifeTime);
  r.Register<DestroyAfter>("DestroyAfter").Field("destroyAfter", &DestroyAfter::destroyAfter);
  r.Register<SetPeopleImage>("SetPeopleImage")
      .Field("People", &SetPeopleImage::People)
      .Field("Parent", &SetPeopleImage::Parent);
}

}  // namespace vekt
