/*
 * Input entry points of the UI components, which settle a new state before telling anyone about
 * it. The setters return early when nothing changes and store the value before they notify, so a
 * listener that reads the component or sets the same value again finds it in place. Listeners run
 * inside a World::Scope, with the component's own world as the current one.
 */
#include "platform/ui.h"

namespace vekt {

namespace {
// The nearest canvas groups up the hierarchy decide visibility and interaction.
template <class F>
bool AllGroups(const Component& c, F test) {
  for (Transform* t = &c.transform(); t; t = t->parent())
    for (CanvasGroup* g : t->gameObject().GetComponents<CanvasGroup>())
      if (g->enabled() && !test(*g)) return false;
  return true;
}
}  // namespace

bool Graphic::visible() const {
  return isActiveAndEnabled() && AllGroups(*this, [](const CanvasGroup& g) { return g.alpha > 0; });
}

void Text::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  Ui& ui = world().ui();
  ui.CountChange();
  ui.TextChanged(*this);
}

bool Selectable::IsInteractable() const {
  return interactable && isActiveAndEnabled() &&
         AllGroups(*this, [](const CanvasGroup& g) { return g.interactable; });
}

bool Button::Click() {
  if (!IsInteractable()) return false;
  World::Scope scope(world());
  onClick.Invoke();
  return true;
}

void Toggle::setIsOn(bool on) {
  if (on == isOn_) return;
  isOn_ = on;
  World::Scope scope(world());
  onValueChanged.Invoke(on);
}

void Slider::setValue(float v) {
  v = math::Clamp(v, minValue, maxValue);
  if (v == value_) return;
  value_ = v;
  World::Scope scope(world());
  onValueChanged.Invoke(v);
}

void InputField::setText(std::string text) {
  // Cutting comes before the comparison, so text added past a full field raises no change. A limit
  // of 0 means none.
  if (characterLimit > 0 && text.size() > characterLimit) text.resize(characterLimit);
  if (text == text_) return;
  text_ = std::move(text);
  World::Scope scope(world());
  onValueChanged.Invoke(text_);
}

void InputField::Submit(std::string text) {
  setText(std::move(text));
  World::Scope scope(world());
  // Fires even when the text did not change, with the stored and possibly shortened text.
  onEndEdit.Invoke(text_);
}

void Dropdown::setValue(int v) {
  // With three options, 7 becomes 2.
  if (!options.empty()) v = math::Clamp(v, 0, static_cast<int>(options.size()) - 1);
  if (v == value_) return;
  value_ = v;
  World::Scope scope(world());
  onValueChanged.Invoke(v);
}

}  // namespace vekt
