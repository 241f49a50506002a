#include "resources/Resources.h"

#include <QtCore/qglobal.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/RawPicture.h"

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

// A built-in picture, decoded by DecodePicture when it can, otherwise by Qt's reader.
QImage ReadPicture(const QString& path) {
  const QResource resource(path);
  if (resource.isValid()) {
    QImage image = DecodePicture(resource.uncompressedData());
    if (!image.isNull()) return image;
  }
  return QImage(path);
}

// A built-in picture kept as raw pixels (NAME.rgb for NAME.png), wrapped around the
// program file's own bytes; a null image when the program file keeps it as PNG only.
QImage RawPicture(const std::string& pngPath) {
  const QResource resource(QString::fromStdString(pngPath.substr(0, pngPath.rfind('.')) + ".rgb"));
  if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) return {};
  return raw_picture::Wrap(resource.data(), resource.size());
}

// Reverses a PNG row filter in place; `prior` is the row above, already decoded (zeros
// for the first row), `bpp` the bytes of one pixel.
bool Unfilter(int filter, uchar* row, const uchar* prior, qsizetype bytes, int bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (qsizetype i = bpp; i < bytes; ++i) row[i] = uchar(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (qsizetype i = 0; i < bytes; ++i) row[i] = uchar(row[i] + prior[i]);
      return true;
    case 3:
      for (qsizetype i = 0; i < bytes; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = uchar(row[i] + (left + prior[i]) / 2);
      }
      return true;
    case 4:
      for (qsizetype i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        row[i] = uchar(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

QImage DecodePicture(const QByteArray& file) {
  constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (file.size() < 8 || std::memcmp(file.constData(), kSignature, 8) != 0) return {};
  const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
  quint32 width = 0, height = 0;
  int type = -1;
  QByteArray deflated;
  QList<QRgb> palette;
  QByteArray opacity;  // a palette's alpha values (tRNS)
  for (qsizetype at = 8; at + 12 <= file.size();) {
    const quint32 length = qFromBigEndian<quint32>(bytes + at);
    if (length > quint64(file.size() - at - 12)) return {};
    const QByteArrayView tag(file.constData() + at + 4, 4);
    const uchar* data = bytes + at + 8;
    if (tag == "IHDR") {
      if (length != 13) return {};
      width = qFromBigEndian<quint32>(data);
      height = qFromBigEndian<quint32>(data + 4);
      // 8 bits a sample, deflate, adaptive filters, not interlaced; RGB, palette or RGBA.
      if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return {};
      type = data[9];
      if (type != 2 && type != 3 && type != 6) return {};
    } else if (tag == "PLTE") {
      for (quint32 i = 0; i + 2 < length; i += 3)
        palette.push_back(qRgb(data[i], data[i + 1], data[i + 2]));
    } else if (tag == "tRNS") {
      opacity = QByteArray(reinterpret_cast<const char*>(data), length);
    } else if (tag == "IDAT") {
      deflated.append(reinterpret_cast<const char*>(data), length);
    } else if (tag == "IEND") {
      break;
    }
    at += 12 + qsizetype(length);
  }
  constexpr quint32 kLargest = 1 << 14;
  if (type < 0 || width == 0 || height == 0 || width > kLargest || height > kLargest) return {};
  if (type == 3 && palette.isEmpty()) return {};

  const int bpp = type == 2 ? 3 : type == 6 ? 4 : 1;
  const qsizetype rowBytes = qsizetype(width) * bpp;
  const qsizetype expected = qsizetype(height) * (1 + rowBytes);
  // qUncompress reads the expected size from four big-endian bytes ahead of the stream.
  QByteArray stream(4, Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(expected), stream.data());
  stream += deflated;
  const QByteArray raw = qUncompress(stream);
  if (raw.size() != expected) return {};

  const QImage::Format format = type == 2   ? QImage::Format_RGB888
                                : type == 6 ? QImage::Format_RGBA8888
                                            : QImage::Format_Indexed8;
  QImage image(int(width), int(height), format);
  if (image.isNull()) return {};
  if (type == 3) {
    for (qsizetype i = 0; i < palette.size() && i < opacity.size(); ++i)
      palette[i] =
          qRgba(qRed(palette[i]), qGreen(palette[i]), qBlue(palette[i]), uchar(opacity[i]));
    image.setColorTable(palette);
  }
  const std::vector<uchar> zeros(size_t(rowBytes), 0);
  const auto* in = reinterpret_cast<const uchar*>(raw.constData());
  for (int y = 0; y < int(height); ++y, in += 1 + rowBytes) {
    uchar* row = image.scanLine(y);
    std::memcpy(row, in + 1, size_t(rowBytes));
    const uchar* prior = y == 0 ? zeros.data() : image.constScanLine(y - 1);
    if (!Unfilter(in[0], row, prior, rowBytes, bpp)) return {};
  }
  if (type == 3) {
    // An index past the palette would read outside the colour table.
    for (int y = 0; y < int(height); ++y) {
      const uchar* row = image.constScanLine(y);
      for (quint32 x = 0; x < width; ++x)
        if (row[x] >= palette.size()) return {};
    }
  }
  return image;
}

// The resources live in an object of their own (rcc's two-pass mode); in a
// static library the linker keeps that object only when something refers to
// it, which the registration below does.
void InitParpboxResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(pictures);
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
  const std::string scaled = ScaledPath(path, ratio);
  QImage image = RawPicture(scaled);
  if (image.isNull()) {
    image = ReadPicture(QString::fromStdString(scaled));
    if (image.isNull()) return image;
    image = image.convertToFormat(QImage::Format_RGB888);
  }
  // Set while no other image shares the pixels: on a shared one it would copy them.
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
  QIcon icon(QPixmap::fromImage(ReadPicture(QStringLiteral(":/pictures/icon.png"))));
  if (ratio != 1)
    icon.addPixmap(QPixmap::fromImage(
        ReadPicture(QString::fromStdString(ScaledPath(":/pictures/icon.png", ratio)))));
  return icon;
}
