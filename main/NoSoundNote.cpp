#include "main/NoSoundNote.h"

#include "main/LazyAudio.h"

TNoSoundNote::TNoSoundNote(QWidget* window) : QLabel(window) {
  setObjectName(QStringLiteral("noSoundNote"));
  setWordWrap(true);
  setStyleSheet("QLabel { background: rgba(0, 0, 0, 190); color: #ffd24a; padding: 3px; }");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setText(Text());
  hide();
}

QString TNoSoundNote::Text() {
  return QString::fromStdString(std::string("No sound output. ") + TLazyAudio::kPlaysOn);
}

void TNoSoundNote::Tell(const std::string& tried) {
  std::string told = "Tried " + tried;
  if (told.back() != '.') told += '.';
  setAccessibleDescription(QString::fromStdString(told));
  // Sized once its style sheet is in force (its padding is part of the size), to the
  // wrapped text, in the window's fonts at any scale: as tall as the text is at the
  // note's full width, and no wider than that height needs.
  ensurePolished();
  const int height = heightForWidth(kWidth);
  int narrow = 1, wide = kWidth;  // heightForWidth(wide) == height throughout
  while (narrow < wide) {
    const int w = (narrow + wide) / 2;
    if (heightForWidth(w) <= height) {
      wide = w;
    } else {
      narrow = w + 1;
    }
  }
  setGeometry(kLeft, kTop, wide, height);
  show();
}
