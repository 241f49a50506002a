#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBoxes.h"

namespace testsupport {

// Records every beep and box instead of showing it; installed for its lifetime.
class FakeMessageBoxes : public MessageBoxes {
 public:
  struct Box {
    std::string caption, text;
    TMsgDlgType type;
  };
  FakeMessageBoxes() { SetMessageBoxes(this); }
  ~FakeMessageBoxes() override { SetMessageBoxes(nullptr); }

  void Beep() override { events.push_back("beep"); }
  void Show(const std::string& caption, const std::string& text, TMsgDlgType type) override {
    events.push_back("box");
    boxes.push_back({caption, text, type});
    if (onShow) onShow();
  }

  std::vector<std::string> events;  // "beep" and "box" in the order they came
  std::vector<Box> boxes;
  // Runs while a box is "open", as the box's own modal loop would run timers.
  std::function<void()> onShow;
};

}  // namespace testsupport
