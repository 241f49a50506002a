#include "resources/Resources.h"

void InitParpboxResources() {}

QImage LoadPicture(const std::string& path) {
  QImage image(QString::fromStdString(path));
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}
