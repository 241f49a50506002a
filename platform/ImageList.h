#pragma once

#include <QImage>
#include <QPainter>
#include <vector>

// A list of same-sized images, drawn by index into a picture.
class TImageList {
 public:
  TImageList(int width, int height) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  void Add(const QImage& image) { images_.push_back(image); }
  const QImage& Image(int index) const { return images_.at(static_cast<size_t>(index)); }
  // A black picture to draw an image into: of the images' size in device pixels and
  // their device pixel ratio (Width x Height while the list is empty).
  QImage NewPicture() const {
    QImage picture = images_.empty() ? QImage(width_, height_, QImage::Format_RGB888)
                                     : QImage(images_[0].size(), QImage::Format_RGB888);
    if (!images_.empty()) picture.setDevicePixelRatio(images_[0].devicePixelRatio());
    picture.fill(Qt::black);
    return picture;
  }
  // Draws image `index` at (0, 0) of the picture (in its logical pixels).
  void Draw(QImage& picture, int index) const {
    QPainter painter(&picture);
    painter.drawImage(0, 0, Image(index));
  }

 private:
  int width_, height_;
  std::vector<QImage> images_;
};
