#pragma once

#include <QObject>

#include "platform/BitmapButton.h"
#include "platform/Form.h"
#include "platform/PictureBackground.h"

// The About window: the credits picture and one close button. It has no owner, no
// tooltips and no key preview, and cannot be moved.
class TfrmAbout : public TForm {
  Q_OBJECT
 public:
  TfrmAbout();

  TRzBackground* RzBackground1;
  TRzBmpButton* btnClose;

  // Closes (hides) this window; no other window changes.
  void btnCloseClick(QObject* sender);
};

// Creates a new About window with no owner, centred on the screen, and shows it modeless:
// visible, in front and active, with its close button focused. Returns at once; every
// call makes a new window. The windows live until the program exits.
void ShowAbout();
