#include "resources/Resources.h"

#include <QtCore/qglobal.h>

// The resources live in an object of their own (rcc's two-pass mode); in a
// static library the linker keeps that object only when something refers to
// it, which the registration below does.
void InitParpboxResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(parpbox);
    return true;
  }();
  (void)registered;
}

QImage LoadPicture(const std::string& path) {
  InitParpboxResources();
  QImage image(QString::fromStdString(path));
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}
