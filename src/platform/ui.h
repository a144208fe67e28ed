// The user-interface model, headless: the state of texts, images, buttons, toggles and groups that a
// renderer would draw. Panels are plain objects shown or hidden with SetActive. Rich-text tags are
// kept in the text as they are.
//
// Tests read the model directly; programs may print chosen texts as they change (Ui::SetPrinter).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"

namespace vekt {

// Listeners that can be added, removed all at once, and fired.
template <class... Args>
class Signal {
 public:
  using Listener = std::function<void(Args...)>;
  void AddListener(Listener l) { listeners_.push_back(std::move(l)); }
  void RemoveAllListeners() { listeners_.clear(); }
  size_t listenerCount() const { return listeners_.size(); }
  void Invoke(Args... args) {
    // A listener may add or remove listeners; fire the ones present now.
    auto now = listeners_;
    for (auto& l : now) l(args...);
  }

 private:
  std::vector<Listener> listeners_;
};

class RectTransform : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 anchoredPosition{0, 0};
  Vector2 sizeDelta{100, 100};
  Vector2 pivot{0.5f, 0.5f};
};

class Canvas : public Component {
 public:
  int sortingOrder = 0;
};

class CanvasGroup : public Component {
 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
};

class Graphic : public Component {
 public:
  Color color = Color::White();
  bool raycastTarget = true;
  // Shown: enabled, active in the hierarchy, and not hidden by a fully transparent canvas group.
  bool visible() const;
};

class Text : public Graphic {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string text);
  int fontSize = 14;

 private:
  std::string text_;
};

class Image : public Graphic {
 public:
  std::string sprite;
  float fillAmount = 1.0f;
};

// A picture loaded at run time (an avatar downloaded from a URL, say).
class RawImage : public Graphic {
 public:
  std::string texture;
};

class Selectable : public Component {
 public:
  bool interactable = true;
  // Interactable here and in every enclosing canvas group, and active.
  bool IsInteractable() const;
};

class Button : public Selectable {
 public:
  Signal<> onClick;
  // A press by the player: fires onClick when the button can be used. Answers whether it fired.
  bool Click();
};

class Toggle : public Selectable {
 public:
  bool isOn() const { return isOn_; }
  // Fires onValueChanged when the value changes.
  void setIsOn(bool on);
  void SetIsOnWithoutNotify(bool on) { isOn_ = on; }
  Signal<bool> onValueChanged;

 private:
  bool isOn_ = false;
};

class Slider : public Selectable {
 public:
  float minValue = 0, maxValue = 1;
  float value() const { return value_; }
  void setValue(float v);
  Signal<float> onValueChanged;

 private:
  float value_ = 0;
};

class InputField : public Selectable {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string text);
  // Typing followed by the end of editing, as the player would.
  void Submit(std::string text);
  size_t characterLimit = 0;  // 0: no limit
  Signal<std::string> onValueChanged;
  Signal<std::string> onEndEdit;

 private:
  std::string text_;
};

class Dropdown : public Selectable {
 public:
  std::vector<std::string> options;
  int value() const { return value_; }
  void setValue(int v);
  Signal<int> onValueChanged;

 private:
  int value_ = 0;
};

// The World's UI service: the printer of watched texts.
class Ui {
 public:
  // Called whenever a Text's content changes.
  void SetPrinter(std::function<void(const Text&, const std::string&)> printer) {
    printer_ = std::move(printer);
  }
  void TextChanged(const Text& text) {
    if (printer_) printer_(text, text.text());
  }
  uint64_t textChanges() const { return changes_; }
  void CountChange() { ++changes_; }

 private:
  std::function<void(const Text&, const std::string&)> printer_;
  uint64_t changes_ = 0;
};

}  // namespace vekt
