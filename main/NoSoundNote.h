#pragma once

#include <QLabel>
#include <string>

// The note on the main window while no sound output is open. It says only that there
// is no sound and that PARPBOX plays on silently and keeps trying, in as many lines as
// that takes at the note's width, across the window's top left (clear of the Close
// button), so that it covers no more of the picture than its text needs. What was
// tried and why each failed would fill the picture: stderr says it (the program's
// line), and the note's accessible description holds it for a screen reader. The note
// takes no mouse or keyboard input: the window is dragged through it.
class TNoSoundNote : public QLabel {
 public:
  static constexpr int kLeft = 8, kTop = 8, kWidth = 264;

  // Made hidden, on the window.
  explicit TNoSoundNote(QWidget* window);

  // Shows the note; tried: the drivers tried and why each failed.
  void Tell(const std::string& tried);

  // The note's text.
  static QString Text();
};
