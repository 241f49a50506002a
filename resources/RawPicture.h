#pragma once

#include <QByteArray>
#include <QImage>
#include <QtEndian>
#include <cstring>

// A picture kept in the program file as raw pixels, which the program shows without
// decoding anything: the image is wrapped around the file's own bytes.
//
//   bytes 0-3    "PBR8": 8 bits a sample, red, green, blue
//   bytes 4-15   width, height and bytes per row, each 32 bits little-endian
//   bytes 16-    height rows of that many bytes: width RGB triples, then up to 3 bytes of
//                padding (a row is a whole number of 32-bit words)
namespace raw_picture {

constexpr char kMagic[4] = {'P', 'B', 'R', '8'};
constexpr qsizetype kHeaderBytes = 16;
constexpr int kLargest = 1 << 14;  // pixels along either side

inline qsizetype RowBytes(int width) {
  return (qsizetype(width) * 3 + 3) / 4 * 4;
}

// The file of the image, converted to 8-bit RGB.
inline QByteArray Encode(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB888);
  const qsizetype row = RowBytes(image.width());
  QByteArray file(kHeaderBytes + row * image.height(), '\0');
  auto* out = reinterpret_cast<uchar*>(file.data());
  std::memcpy(out, kMagic, 4);
  qToLittleEndian<quint32>(quint32(image.width()), out + 4);
  qToLittleEndian<quint32>(quint32(image.height()), out + 8);
  qToLittleEndian<quint32>(quint32(row), out + 12);
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out + kHeaderBytes + row * y, image.constScanLine(y), size_t(image.width()) * 3);
  return file;
}

// The image over the file's bytes, without a copy (Format_RGB888, read-only: changing it
// changes a copy), valid while the bytes are; the program file's last as long as the
// program. A null image when the bytes are not such a file, or are cut short or run on.
inline QImage Wrap(const uchar* file, qsizetype size) {
  if (file == nullptr || size < kHeaderBytes || std::memcmp(file, kMagic, 4) != 0) return {};
  const quint32 width = qFromLittleEndian<quint32>(file + 4);
  const quint32 height = qFromLittleEndian<quint32>(file + 8);
  const quint32 row = qFromLittleEndian<quint32>(file + 12);
  if (width == 0 || height == 0 || width > kLargest || height > kLargest) return {};
  if (row != RowBytes(int(width)) || size - kHeaderBytes != qsizetype(row) * height) return {};
  return QImage(file + kHeaderBytes, int(width), int(height), qsizetype(row),
                QImage::Format_RGB888);
}

}  // namespace raw_picture
