#pragma once

#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// The modal message boxes and the system beep, behind one seam so that tests
// can answer them without a modal loop. The real one is QtMessageBoxes.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // The warning sound; returns at once.
  virtual void Beep() = 0;
  // A modal box with one OK button (default and cancel button); returns when dismissed.
  virtual void Show(const std::string& caption, const std::string& text, TMsgDlgType type) = 0;
};

class QtMessageBoxes : public MessageBoxes {
 public:
  void Beep() override;
  void Show(const std::string& caption, const std::string& text, TMsgDlgType type) override;
};

// The boxes in use: QtMessageBoxes unless a test has installed its own.
MessageBoxes& CurrentMessageBoxes();
// Installs a replacement (not owned); nullptr restores the Qt boxes.
void SetMessageBoxes(MessageBoxes* boxes);
