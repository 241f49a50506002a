#include "resources/Resources.h"

#include <QtCore/qglobal.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <string>

#define PARPBOX_TEXT(...) #__VA_ARGS__
#define PARPBOX_EXPAND_TEXT(...) PARPBOX_TEXT(__VA_ARGS__)

namespace {

// The ratios as the build spelt them, which are also the file names' own.
std::vector<std::string> RatioTexts() {
  std::vector<std::string> texts{"1"};
  const std::string list = PARPBOX_EXPAND_TEXT(PARPBOX_PICTURE_RATIOS);
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    texts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

// The resource name of a picture drawn for a ratio: main.png -> main@1.5x.png.
std::string ScaledPath(const std::string& path, double ratio) {
  if (ratio == 1) return path;
  for (const std::string& text : RatioTexts()) {
    if (std::stod(text) != ratio) continue;
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + "@" + text + "x" + path.substr(dot);
  }
  return path;
}

}  // namespace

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

const std::vector<double>& PictureRatios() {
  static const std::vector<double> ratios = [] {
    std::vector<double> r;
    for (const std::string& text : RatioTexts()) r.push_back(std::stod(text));
    std::sort(r.begin(), r.end());
    return r;
  }();
  return ratios;
}

double PictureRatioFor(double screenRatio) {
  for (double r : PictureRatios()) {
    // Qt's ratios come from a division (dpi / 96, or the scale factor): near is equal.
    if (r >= screenRatio - 0.01) return r;
  }
  return PictureRatios().back();
}

QImage LoadPicture(const std::string& path, double screenRatio) {
  InitParpboxResources();
  const double ratio = PictureRatioFor(screenRatio);
  QImage image(QString::fromStdString(ScaledPath(path, ratio)));
  if (image.isNull()) return image;
  image = image.convertToFormat(QImage::Format_RGB888);
  image.setDevicePixelRatio(ratio);
  return image;
}

QImage LoadPicture(const std::string& path) {
  const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
  return LoadPicture(path, screen ? screen->devicePixelRatio() : 1.0);
}

QIcon WindowIcon() {
  InitParpboxResources();
  // The 32 x 32 icon and the drawing for the primary screen's ratio: decoding all of them
  // would only delay the first paint.
  const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
  const double ratio = PictureRatioFor(screen ? screen->devicePixelRatio() : 1.0);
  QIcon icon(QPixmap::fromImage(QImage(QStringLiteral(":/pictures/icon.png"))));
  if (ratio != 1)
    icon.addPixmap(QPixmap::fromImage(
        QImage(QString::fromStdString(ScaledPath(":/pictures/icon.png", ratio)))));
  return icon;
}
