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
  // Draws image `index` at (0, 0) of the picture.
  void Draw(QImage& picture, int index) const {
    QPainter painter(&picture);
    painter.drawImage(0, 0, Image(index));
  }

 private:
  int width_, height_;
  std::vector<QImage> images_;
};
