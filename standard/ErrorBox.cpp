/*
 * Beeps first, then blocks on the modal box; EAbort is thrown only after the box returns.
 */
#include "engine/Errors.h"
#include "platform/MessageBoxes.h"
#include "standard/Standard.h"

void ShowErrorBox(const std::string& message, bool abort) {
  MessageBoxes& boxes = CurrentMessageBoxes();
  boxes.Beep();
  boxes.Show("Error", message, TMsgDlgType::mtError);
  if (abort) throw EAbort();
}
