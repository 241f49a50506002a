// Build-time generator of the program's pictures: the main and credits pictures
// (320 x 240), the application icon (32 x 32, 256 colours; and for the desktop
// in the icon theme's sizes and as SVG) and the 32 x 32 button faces. Everything is drawn with
// QPainter into images and saved as PNG; the main picture and the faces, which the main
// window's first paint shows, are also saved as raw pixels (NAME.rgb, resources/RawPicture.h)
// for the program, which then shows them without decoding.
//
// Each picture built into the program is drawn once for every device pixel ratio given
// (1 always), so that a scaled screen shows it drawn for its own pixels rather than
// enlarged: NAME.png at 1, NAME@RATIOx.png (main@1.5x.png) at the others. A face's size in
// device pixels follows the button's outline rule (platform/ButtonGeometry.h), so its
// outline is as wide on all four sides.
//
// Usage: parpbox_picturegen <output folder> <bold font file> <regular font file> [ratio...]

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QString>
#include <QTransform>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/ButtonGeometry.h"
#include "resources/RawPicture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

QString gFamily = "DejaVu Sans";

QFont Font(double pixels, bool bold) {
  QFont f(gFamily);
  f.setPixelSize(static_cast<int>(std::lround(pixels)));
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// The button faces are drawn with olive as their transparent colour; a face
// must never hold that exact colour, or a hole would show through it.
void AvoidOlive(QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(128, 128, 0)) image.setPixel(x, y, qRgb(128, 128, 1));
}

bool Save(const QImage& image, const QString& path) {
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The image as raw pixels, beside its PNG: NAME.png -> NAME.rgb.
bool SaveRaw(const QImage& image, const QString& pngPath) {
  const QString path = pngPath.chopped(4) + ".rgb";
  QFile file(path);
  const QByteArray bytes = raw_picture::Encode(image);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A picture of width x height logical pixels drawn for a device pixel ratio: the image
// holds the device pixels, and a painter on it works in logical pixels.
QImage Canvas(int width, int height, double ratio) {
  QImage img(static_cast<int>(std::lround(width * ratio)),
             static_cast<int>(std::lround(height * ratio)), QImage::Format_RGB888);
  img.setDevicePixelRatio(ratio);
  return img;
}

// ---- Drawing helpers. ----

// Text with a thick outline (drawn as a stroked path) and a flat fill.
void OutlinedText(QPainter& p, const QString& text, const QFont& font, QPointF baseline,
                  QColor fill, QColor outline, double width) {
  QPainterPath path;
  path.addText(baseline, font, text);
  p.setPen(QPen(outline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(path);
}

// Centred text along a baseline.
void CentredText(QPainter& p, const QString& text, const QFont& font, double cx, double baseline,
                 QColor fill, QColor outline = QColor(), double width = 0) {
  QFontMetricsF fm(font);
  double x = cx - fm.horizontalAdvance(text) / 2.0;
  if (width > 0) {
    OutlinedText(p, text, font, {x, baseline}, fill, outline, width);
  } else {
    p.setPen(fill);
    p.setFont(font);
    p.drawText(QPointF(x, baseline), text);
  }
}

// A cartoon puff of gas: overlapping circles with an outline.
// The outline of a puff of smoke: six overlapping round lobes around c.
QPainterPath PuffPath(QPointF c, double r) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  const double lobes[][3] = {{0, 0, 1.0},         {-0.8, 0.15, 0.7}, {0.8, 0.2, 0.72},
                             {-0.35, -0.55, 0.7}, {0.4, -0.5, 0.65}, {0.05, 0.45, 0.7}};
  for (const auto& l : lobes) path.addEllipse(c + QPointF(l[0] * r, l[1] * r), l[2] * r, l[2] * r);
  return path.simplified();
}

QPen PuffPen(double r, QColor outline) {
  return QPen(outline, std::max(1.2, r * 0.18));
}

// The small highlight on the puff's upper left.
QPainterPath PuffGleam(QPointF c, double r) {
  QPainterPath path;
  path.addEllipse(c + QPointF(-0.35 * r, -0.45 * r), 0.28 * r, 0.2 * r);
  return path;
}

void Puff(QPainter& p, QPointF c, double r, QColor fill, QColor outline) {
  p.setPen(PuffPen(r, outline));
  p.setBrush(fill);
  p.drawPath(PuffPath(c, r));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 110));
  p.drawPath(PuffGleam(c, r));
}

void Star(QPainter& p, QPointF c, double r, QColor fill) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    double a = -kPi / 2 + i * kPi / 5;
    double rr = (i % 2) ? r * 0.42 : r;
    QPointF pt = c + QPointF(std::cos(a) * rr, std::sin(a) * rr);
    if (i == 0)
      path.moveTo(pt);
    else
      path.lineTo(pt);
  }
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(path);
}

// A small keyboard key with a letter on it.
void Keycap(QPainter& p, QRectF r, const QString& label, QColor top) {
  p.setPen(QPen(QColor(40, 30, 70), 1.4));
  p.setBrush(QColor(top.darker(160)));
  p.drawRoundedRect(r.translated(0, 2), 3.5, 3.5);
  p.setBrush(top);
  p.drawRoundedRect(r, 3.5, 3.5);
  p.setPen(QColor(40, 30, 70));
  p.setFont(Font(r.height() * 0.62, true));
  p.drawText(r.adjusted(0, -1, 0, -1), Qt::AlignCenter, label);
}

// The title, each letter of its own colour, tilted and bouncing.
void FunTitle(QPainter& p, const QString& text, double cx, double baseline, double pixels,
              double targetWidth, double tilt) {
  QFont font = Font(pixels, true);
  QFontMetricsF fm(font);
  std::vector<double> adv;
  double total = 0;
  for (QChar ch : text) {
    adv.push_back(fm.horizontalAdvance(ch));
    total += adv.back();
  }
  double spacing = (targetWidth - total) / (text.size() - 1);
  const QColor fills[] = {QColor(255, 92, 147), QColor(255, 211, 40), QColor(80, 220, 120),
                          QColor(70, 200, 255), QColor(255, 150, 50), QColor(190, 120, 255),
                          QColor(255, 92, 147)};
  const QColor ink(45, 20, 80);
  double x = cx - targetWidth / 2.0;
  for (int i = 0; i < text.size(); ++i) {
    QString ch = text.mid(i, 1);
    double bounce = (i % 2 ? -1 : 1) * pixels * 0.07;
    double angle = (i % 2 ? 1 : -1) * tilt;
    QPointF centre(x + adv[i] / 2.0, baseline - pixels * 0.36 + bounce);
    p.save();
    p.translate(centre);
    p.rotate(angle);
    QPainterPath path;
    path.addText(QPointF(-adv[i] / 2.0, pixels * 0.36), font, ch);
    // Shadow, outline, fill, then a gloss on the upper part of the letter.
    p.setPen(
        QPen(QColor(30, 10, 50, 150), pixels * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(30, 10, 50, 150));
    p.drawPath(path.translated(pixels * 0.06, pixels * 0.08));
    p.setPen(QPen(ink, pixels * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    QLinearGradient g(0, -pixels * 0.4, 0, pixels * 0.4);
    g.setColorAt(0, fills[i % 7].lighter(135));
    g.setColorAt(0.5, fills[i % 7]);
    g.setColorAt(1, fills[i % 7].darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(path);
    p.setClipPath(path);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(QPointF(-adv[i] * 0.1, -pixels * 0.3), adv[i] * 0.55, pixels * 0.18);
    p.restore();
    x += adv[i] + spacing;
  }
}

// A socket behind a button, so the button reads as set into the picture.
void Socket(QPainter& p, int x, int y) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 90));
  p.drawRoundedRect(QRectF(x - 2.5, y - 1.5, 39, 39), 7, 7);
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawRoundedRect(QRectF(x - 3, y - 3, 40, 40), 7, 7);
  p.setBrush(QColor(10, 5, 30, 160));
  p.drawRoundedRect(QRectF(x - 2, y - 2, 38, 38), 6, 6);
}

// ---- The main picture. ----

QImage MainPicture(double ratio) {
  QImage img = Canvas(320, 240, ratio);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // Sky: warm gradient with a sunburst behind the title.
  QLinearGradient sky(0, 0, 0, 175);
  sky.setColorAt(0, QColor(255, 214, 92));
  sky.setColorAt(1, QColor(255, 128, 64));
  p.fillRect(QRect(0, 0, 320, 240), sky);
  const QPointF sun(150, 52);
  for (int i = 0; i < 24; i += 2) {
    QPainterPath ray;
    double a0 = i * 2 * kPi / 24, a1 = (i + 1) * 2 * kPi / 24;
    ray.moveTo(sun);
    ray.lineTo(sun + QPointF(std::cos(a0), std::sin(a0)) * 420);
    ray.lineTo(sun + QPointF(std::cos(a1), std::sin(a1)) * 420);
    ray.closeSubpath();
    p.fillPath(ray, QColor(255, 255, 220, 55));
  }
  QRadialGradient glow(sun, 120);
  glow.setColorAt(0, QColor(255, 255, 230, 150));
  glow.setColorAt(1, QColor(255, 255, 230, 0));
  p.fillRect(QRect(0, 0, 320, 240), glow);

  // Parp puffs and notes around the title.
  const QColor gas(170, 235, 120), gasEdge(60, 110, 40);
  Puff(p, {19, 44}, 10, gas, gasEdge);
  Puff(p, {10, 64}, 4.5, gas, gasEdge);
  Puff(p, {292, 62}, 9, gas, gasEdge);
  Puff(p, {306, 77}, 4, gas, gasEdge);
  p.setPen(QColor(110, 40, 120));
  p.setFont(Font(13, true));
  p.drawText(QPointF(58, 17), QString::fromUtf8("\u266A"));
  p.drawText(QPointF(214, 16), QString::fromUtf8("\u266B"));

  FunTitle(p, "PARPBOX", 146, 62, 46, 232, 6);

  // The instruction card.
  QRectF card(12, 82, 296, 80);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 30, 20, 80));
  p.drawRoundedRect(card.translated(3, 3), 12, 12);
  p.setPen(QPen(QColor(60, 30, 80), 2.2));
  p.setBrush(QColor(255, 251, 238));
  p.drawRoundedRect(card, 12, 12);

  const QColor ink(60, 30, 80);
  CentredText(p, "Press keys to make noises!", Font(14.5, true), 160, 101, QColor(230, 70, 110));
  CentredText(p, "Play the letters and digits of the main keyboard", Font(10.5, false), 160, 117,
              ink);
  CentredText(p, "and the 0 to 9 keys of the numeric keypad.", Font(10.5, false), 160, 131, ink);

  // A little row of keys: a few from the main keyboard and some from the keypad.
  const char* mainKeys[] = {"A", "S", "D", "F"};
  for (int i = 0; i < 4; ++i)
    Keycap(p, QRectF(54 + i * 19, 138, 16, 14), mainKeys[i], QColor(255, 221, 87));
  p.setPen(QColor(60, 30, 80));
  p.setFont(Font(11, true));
  p.drawText(QRectF(130, 137, 60, 16), Qt::AlignCenter, "and");
  const char* padKeys[] = {"7", "8", "9"};
  for (int i = 0; i < 3; ++i)
    Keycap(p, QRectF(192 + i * 19, 138, 16, 14), padKeys[i], QColor(120, 210, 255));

  // The stage for the button row.
  QPainterPath stage;
  stage.moveTo(0, 172);
  stage.cubicTo(80, 164, 240, 164, 320, 172);
  stage.lineTo(320, 240);
  stage.lineTo(0, 240);
  stage.closeSubpath();
  QLinearGradient floor(0, 166, 0, 240);
  floor.setColorAt(0, QColor(70, 46, 130));
  floor.setColorAt(1, QColor(34, 22, 72));
  p.setPen(QPen(QColor(40, 20, 70), 2));
  p.setBrush(floor);
  p.drawPath(stage);

  const int buttons[] = {16, 64, 144, 192, 272};
  const char* captions[] = {"STOP", "PLAY", "REC", "OPEN", "ABOUT"};
  for (int i = 0; i < 5; ++i) {
    Socket(p, buttons[i], 178);
    CentredText(p, captions[i], Font(8.5, true), buttons[i] + 17, 228, QColor(255, 214, 92));
  }
  Socket(p, 280, 8);
  p.end();
  return img;
}

// ---- The credits picture. ----

// A whoopee cushion with a happy face, the hero of the credits.
void Cushion(QPainter& p, QPointF c, double s) {
  p.save();
  p.translate(c);
  p.scale(s, s);
  const QColor edge(80, 10, 35);
  // The nozzle, behind the body, pointing up and to the right.
  QPainterPath neck;
  neck.moveTo(20, -6);
  neck.cubicTo(30, -10, 36, -18, 42, -24);
  neck.lineTo(48, -18);
  neck.cubicTo(42, -12, 34, -2, 24, 4);
  neck.closeSubpath();
  p.setPen(QPen(edge, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(220, 50, 80));
  p.drawPath(neck);
  p.setBrush(QColor(240, 90, 110));
  p.drawEllipse(QPointF(45, -21), 4.6, 4.2);
  // The body: a squashed round cushion with its seam.
  QRadialGradient g(QPointF(-10, -8), 42);
  g.setColorAt(0, QColor(255, 130, 150));
  g.setColorAt(1, QColor(205, 35, 65));
  p.setBrush(g);
  p.drawEllipse(QPointF(0, 0), 32, 17);
  p.setPen(QPen(QColor(150, 20, 50), 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(-30, -9, 60, 22), 200 * 16, 140 * 16);
  // Eyes and a grin.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(-9, -5), 4.4, 5.2);
  p.drawEllipse(QPointF(5, -5), 4.4, 5.2);
  p.setBrush(QColor(40, 10, 30));
  p.drawEllipse(QPointF(-8, -4), 2.1, 2.6);
  p.drawEllipse(QPointF(6, -4), 2.1, 2.6);
  p.setPen(QPen(QColor(60, 10, 30), 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(-9, -2, 14, 10), 200 * 16, 140 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 120));
  p.drawEllipse(QPointF(-18, -8), 6, 3);
  p.restore();
}

QImage CreditsPicture(double ratio) {
  QImage img = Canvas(320, 240, ratio);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient night(0, 0, 0, 240);
  night.setColorAt(0, QColor(24, 22, 70));
  night.setColorAt(1, QColor(80, 36, 110));
  p.fillRect(QRect(0, 0, 320, 240), night);
  uint32_t seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  // Stars, kept out of the close button's corner and away from the writing.
  const QRectF quiet[] = {QRectF(266, 0, 54, 52), QRectF(14, 86, 292, 90),
                          QRectF(148, 186, 172, 54), QRectF(70, 20, 180, 70)};
  for (int i = 0; i < 90; ++i) {
    QPointF c(rnd() * 320, rnd() * 240);
    bool skip = false;
    for (const QRectF& q : quiet) skip = skip || q.contains(c);
    if (skip) continue;
    double r = 0.6 + rnd() * 1.6;
    if (rnd() < 0.15)
      Star(p, c, r * 2.4, QColor(255, 240, 170, 220));
    else {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, static_cast<int>(120 + rnd() * 120)));
      p.drawEllipse(c, r * 0.6, r * 0.6);
    }
  }
  // A moon made of cheese, of course.
  p.setPen(QPen(QColor(120, 90, 20), 1.5));
  p.setBrush(QColor(255, 224, 110));
  p.drawEllipse(QPointF(40, 38), 20, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 190, 70));
  p.drawEllipse(QPointF(33, 32), 4, 4);
  p.drawEllipse(QPointF(47, 44), 3, 3);
  p.drawEllipse(QPointF(44, 29), 2.2, 2.2);

  FunTitle(p, "PARPBOX", 160, 58, 34, 170, 5);
  CentredText(p, "version 1.1", Font(12, true), 160, 80, QColor(255, 214, 92));

  QRectF card(20, 92, 280, 80);
  p.setPen(QPen(QColor(255, 214, 92, 200), 1.6));
  p.setBrush(QColor(255, 255, 255, 30));
  p.drawRoundedRect(card, 10, 10);
  CentredText(p, "Noises, pictures and code:", Font(12, false), 160, 112, QColor(230, 225, 255));
  CentredText(p, "the PARPBOX team", Font(15, true), 160, 131, QColor(255, 255, 255));
  CentredText(p, "Made with oscillators, noise", Font(10.5, false), 160, 149,
              QColor(200, 190, 240));
  CentredText(p, "and absolutely no shame.", Font(10.5, false), 160, 163, QColor(200, 190, 240));

  Cushion(p, {52, 214}, 0.9);
  Puff(p, {104, 186}, 7, QColor(170, 235, 120), QColor(60, 110, 40));
  Puff(p, {118, 198}, 5, QColor(170, 235, 120), QColor(60, 110, 40));
  OutlinedText(p, "PARP!", Font(16, true), {96, 232}, QColor(255, 92, 147), QColor(45, 20, 80),
               3.5);
  CentredText(p, "No cushions were harmed", Font(10, true), 234, 210, QColor(255, 214, 92));
  CentredText(p, "in the making of this program.", Font(9.5, false), 234, 223,
              QColor(230, 225, 255));
  CentredText(p, "Some were sat on.", Font(9.5, false), 234, 235, QColor(230, 225, 255));
  p.end();
  return img;
}

// ---- The icon. ----

// Reduces a picture to at most 256 colours (alpha included) by merging the
// closest colours, weighted by how often each occurs.
QImage To256Colours(const QImage& src) {
  QImage argb = src.convertToFormat(QImage::Format_ARGB32);
  struct Entry {
    double a, r, g, b, n;
  };
  std::map<QRgb, int> index;
  std::vector<Entry> colours;
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      QRgb c = argb.pixel(x, y);
      if (qAlpha(c) == 0) c = 0;
      auto [it, fresh] = index.emplace(c, static_cast<int>(colours.size()));
      if (fresh)
        colours.push_back(
            {double(qAlpha(c)), double(qRed(c)), double(qGreen(c)), double(qBlue(c)), 0});
      colours[it->second].n += 1;
    }
  std::vector<int> owner(colours.size());
  for (size_t i = 0; i < owner.size(); ++i) owner[i] = static_cast<int>(i);
  auto find = [&owner](int i) {
    while (owner[i] != i) i = owner[i] = owner[owner[i]];
    return i;
  };
  size_t alive = colours.size();
  while (alive > 256) {
    double best = 1e300;
    int bi = -1, bj = -1;
    for (size_t i = 0; i < colours.size(); ++i) {
      if (find(static_cast<int>(i)) != static_cast<int>(i)) continue;
      for (size_t j = i + 1; j < colours.size(); ++j) {
        if (find(static_cast<int>(j)) != static_cast<int>(j)) continue;
        const Entry &a = colours[i], &b = colours[j];
        double d = (a.a - b.a) * (a.a - b.a) + (a.r - b.r) * (a.r - b.r) +
                   (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
        d *= a.n * b.n / (a.n + b.n);
        if (d < best) best = d, bi = static_cast<int>(i), bj = static_cast<int>(j);
      }
    }
    Entry &a = colours[bi], &b = colours[bj];
    double n = a.n + b.n;
    a = {(a.a * a.n + b.a * b.n) / n, (a.r * a.n + b.r * b.n) / n, (a.g * a.n + b.g * b.n) / n,
         (a.b * a.n + b.b * b.n) / n, n};
    owner[bj] = bi;
    --alive;
  }
  QList<QRgb> table;
  std::map<int, int> slot;
  for (size_t i = 0; i < colours.size(); ++i)
    if (find(static_cast<int>(i)) == static_cast<int>(i)) {
      slot[static_cast<int>(i)] = static_cast<int>(table.size());
      const Entry& e = colours[i];
      table.push_back(qRgba(int(std::lround(e.r)), int(std::lround(e.g)), int(std::lround(e.b)),
                            int(std::lround(e.a))));
    }
  QImage out(argb.size(), QImage::Format_Indexed8);
  out.setColorTable(table);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      QRgb c = argb.pixel(x, y);
      if (qAlpha(c) == 0) c = 0;
      out.setPixel(x, y, static_cast<uint>(slot[find(index[c])]));
    }
  return out;
}

// The icon as a list of shapes on a 32 x 32 canvas, each filled and outlined,
// so that the same drawing gives the pixel icons of every size and the SVG one.
struct IconShape {
  QPainterPath path;
  QBrush brush;  // a solid colour or a vertical linear gradient over the canvas
  QPen pen;
};

std::vector<IconShape> IconShapes() {
  QLinearGradient g(0, 0, 0, 32);
  g.setColorAt(0, QColor(255, 190, 70));
  g.setColorAt(1, QColor(240, 90, 60));
  QPainterPath tile;
  tile.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  QPainterPath letter;
  letter.addText(QPointF(5, 25), Font(24, true), "P");
  const QPointF puff(24.5, 23);
  const double puffR = 4.4;
  return {
      {tile, QBrush(g), QPen(QColor(60, 20, 70), 1.5)},
      {letter, Qt::NoBrush,
       QPen(QColor(50, 15, 70), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)},
      {letter, QColor(255, 92, 147), Qt::NoPen},
      {PuffPath(puff, puffR), QColor(170, 235, 120), PuffPen(puffR, QColor(40, 90, 30))},
      {PuffGleam(puff, puffR), QColor(255, 255, 255, 110), Qt::NoPen},
  };
}

// The icon drawn at size x size pixels, full colour with alpha.
QImage IconImage(int size) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  for (const IconShape& shape : IconShapes()) {
    p.setPen(shape.pen);
    p.setBrush(shape.brush);
    p.drawPath(shape.path);
  }
  p.end();
  return img;
}

// The window icon built into the program: 32 x 32 in 256 colours.
QImage Icon() {
  return To256Colours(IconImage(32));
}

QString SvgColour(const QColor& c) {
  return c.name(QColor::HexRgb);
}

QString SvgNumber(double v) {
  return QString::number(v, 'f', 3).remove(QRegularExpression("\\.?0+$"));
}

QString SvgPathData(const QPainterPath& path) {
  QString d;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QString xy = SvgNumber(e.x) + " " + SvgNumber(e.y);
    if (e.isMoveTo()) {
      d += (d.isEmpty() ? "M" : "Z M") + xy;
    } else if (e.isLineTo()) {
      d += " L" + xy;
    } else if (e.isCurveTo()) {
      const QPainterPath::Element c2 = path.elementAt(i + 1);
      const QPainterPath::Element to = path.elementAt(i + 2);
      d += " C" + xy + " " + SvgNumber(c2.x) + " " + SvgNumber(c2.y) + " " + SvgNumber(to.x) + " " +
           SvgNumber(to.y);
      i += 2;
    }
  }
  return d + " Z";
}

// The same shapes as an SVG document, for desktops that scale the icon freely.
QByteArray IconSvg() {
  QString svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 32 32\">\n";
  int gradients = 0;
  for (const IconShape& shape : IconShapes()) {
    QString fill = "none";
    QString fillOpacity;
    if (const QGradient* g = shape.brush.gradient()) {
      const QString id = QString("g%1").arg(++gradients);
      svg += "<defs><linearGradient id=\"" + id +
             "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"32\">";
      for (const auto& [at, colour] : g->stops())
        svg += "<stop offset=\"" + SvgNumber(at) + "\" stop-color=\"" + SvgColour(colour) + "\"/>";
      svg += "</linearGradient></defs>\n";
      fill = "url(#" + id + ")";
    } else if (shape.brush.style() != Qt::NoBrush) {
      fill = SvgColour(shape.brush.color());
      if (shape.brush.color().alpha() != 255)
        fillOpacity = " fill-opacity=\"" + SvgNumber(shape.brush.color().alphaF()) + "\"";
    }
    QString stroke = " stroke=\"none\"";
    if (shape.pen.style() != Qt::NoPen) {
      stroke = " stroke=\"" + SvgColour(shape.pen.color()) + "\" stroke-width=\"" +
               SvgNumber(shape.pen.widthF()) + "\"";
      stroke += shape.pen.capStyle() == Qt::RoundCap ? " stroke-linecap=\"round\""
                                                     : " stroke-linecap=\"square\"";
      stroke += shape.pen.joinStyle() == Qt::RoundJoin ? " stroke-linejoin=\"round\""
                                                       : " stroke-linejoin=\"bevel\"";
    }
    const char* rule = shape.path.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd";
    svg += "<path d=\"" + SvgPathData(shape.path) + "\" fill=\"" + fill + "\"" + fillOpacity +
           " fill-rule=\"" + rule + "\"" + stroke + "/>\n";
  }
  svg += "</svg>\n";
  return svg.toUtf8();
}

// The desktop's icon theme sizes, written as icon-SIZE.png, and icon.svg.
bool SaveDesktopIcons(const QString& out) {
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    if (!Save(IconImage(size), out + QString("/icon-%1.png").arg(size))) return false;
  }
  QFile svg(out + "/icon.svg");
  if (!svg.open(QIODevice::WriteOnly) || svg.write(IconSvg()) < 0) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
    return false;
  }
  return true;
}

// ---- The button faces. ----

enum class Face { Up, Down, Disabled };

struct Palette {
  QColor tileTop, tileBottom, light, dark, symbol, symbolEdge;
};

Palette PaletteFor(Face face) {
  switch (face) {
    case Face::Up:
      return {QColor(76, 140, 240), QColor(36, 86, 190), QColor(170, 205, 255),
              QColor(18, 44, 110),  QColor(255, 216, 0), QColor(120, 70, 0)};
    case Face::Down:
      return {QColor(40, 92, 196), QColor(58, 112, 214), QColor(150, 190, 250),
              QColor(14, 34, 88),  QColor(245, 200, 0),  QColor(110, 62, 0)};
    case Face::Disabled:
      return {QColor(58, 70, 98), QColor(40, 48, 70),    QColor(96, 108, 136),
              QColor(22, 26, 40), QColor(150, 150, 150), QColor(70, 70, 70)};
  }
  return {};
}

// A raised (or, pressed, sunken) blue tile filling the whole face.
void Tile(QPainter& p, Face face) {
  Palette c = PaletteFor(face);
  QLinearGradient g(0, 0, 0, 32);
  g.setColorAt(0, c.tileTop);
  g.setColorAt(1, c.tileBottom);
  p.fillRect(QRect(0, 0, 32, 32), g);
  QColor topLeft = face == Face::Down ? c.dark : c.light;
  QColor bottomRight = face == Face::Down ? c.light : c.dark;
  // The bevel: two rings of one design pixel each, drawn in whole device pixels so that
  // every side of the tile gets the same width at any scale.
  const int size = p.device()->width();
  const int band = std::max(1, static_cast<int>(std::lround(size / 32.0)));
  p.save();
  p.resetTransform();
  for (int i = 0; i < 2; ++i) {
    QColor tl = topLeft, br = bottomRight;
    if (i == 1) {
      tl.setAlpha(120);
      br.setAlpha(120);
    }
    const int a = i * band, b = size - i * band;                    // the ring's outer edges
    p.fillRect(QRect(a, a, b - a, band), tl);                       // top, to the right corner
    p.fillRect(QRect(a, a + band, band, b - a - band), tl);         // left
    p.fillRect(QRect(a + band, b - band, b - a - band, band), br);  // bottom, from the left corner
    p.fillRect(QRect(b - band, a + band, band, b - a - 2 * band), br);  // right
  }
  p.restore();
  if (face != Face::Down) {  // a soft gloss on the upper half of a raised tile
    QLinearGradient gloss(0, 2, 0, 16);
    gloss.setColorAt(0, QColor(255, 255, 255, face == Face::Up ? 70 : 25));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(2, 2, 28, 14), gloss);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
}

// Fills the symbol's shape with the face's symbol colour over a dark edge.
void Symbol(QPainter& p, const QPainterPath& shape, Face face, QColor fill = QColor()) {
  Palette c = PaletteFor(face);
  QColor body = fill.isValid() ? fill : c.symbol;
  p.setPen(QPen(QColor(0, 0, 0, 70), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0, 0, 0, 70));
  if (face != Face::Down) p.drawPath(shape.translated(1, 1));  // drop shadow
  p.setPen(QPen(c.symbolEdge, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QLinearGradient g(0, 6, 0, 26);
  g.setColorAt(0, body.lighter(118));
  g.setColorAt(1, body.darker(112));
  p.setBrush(g);
  p.drawPath(shape);
}

QPainterPath Cross() {
  QPainterPath line;
  line.addRoundedRect(QRectF(-3, -10.5, 6, 21), 2.5, 2.5);
  QPainterPath cross;
  cross.setFillRule(Qt::WindingFill);
  cross.addPath(QTransform().rotate(45).map(line));
  cross.addPath(QTransform().rotate(-45).map(line));
  return cross.simplified().translated(16, 16);
}

QPainterPath Triangle() {
  QPainterPath t;
  t.moveTo(11, 7.5);
  t.lineTo(24.5, 16);
  t.lineTo(11, 24.5);
  t.closeSubpath();
  return t;
}

QPainterPath Bars() {
  QPainterPath b;
  b.addRoundedRect(QRectF(9.5, 8, 5, 16), 1.2, 1.2);
  b.addRoundedRect(QRectF(17.5, 8, 5, 16), 1.2, 1.2);
  return b;
}

QPainterPath Square() {
  QPainterPath s;
  s.addRoundedRect(QRectF(9, 9, 14, 14), 1.5, 1.5);
  return s;
}

QPainterPath Question() {
  QPainterPath q;
  QFont f = Font(23, true);
  QFontMetricsF fm(f);
  double w = fm.horizontalAdvance('?');
  q.addText(QPointF(16 - w / 2, 24.5), f, "?");
  return q;
}

QPainterPath Folder() {
  QPainterPath back;
  back.moveTo(6, 10);
  back.lineTo(12.5, 10);
  back.lineTo(14.5, 12.5);
  back.lineTo(25, 12.5);
  back.lineTo(25, 24);
  back.lineTo(6, 24);
  back.closeSubpath();
  return back;
}

QPainterPath FolderFlap() {
  QPainterPath flap;
  flap.moveTo(8.5, 15.5);
  flap.lineTo(27.5, 15.5);
  flap.lineTo(25, 24);
  flap.lineTo(6, 24);
  flap.closeSubpath();
  return flap;
}

enum class Glow { None, Lit };

// A face drawn on the 32 x 32 design grid, at the size in device pixels that the button's
// outline leaves at this ratio (31.33 logical pixels at 1.5: 47 device pixels inside a
// 2-pixel outline make the 51 of a 34-pixel button).
QImage MakeFace(const QString& button, Face face, Glow glow, double ratio) {
  const int size = FaceDevicePixels(ratio);
  QImage img(size, size, QImage::Format_RGB888);
  QPainter p(&img);
  p.scale(size / 32.0, size / 32.0);
  Tile(p, face);
  p.setRenderHint(QPainter::Antialiasing);
  if (face == Face::Down) p.translate(1, 1);
  if (button == "close") Symbol(p, Cross(), face);
  if (button == "play") Symbol(p, Triangle(), face);
  if (button == "pause") Symbol(p, Bars(), face);
  if (button == "stop") Symbol(p, Square(), face);
  if (button == "about") Symbol(p, Question(), face);
  if (button == "open") {
    Symbol(p, Folder(), face, PaletteFor(face).symbol.darker(118));
    Symbol(p, FolderFlap(), face);
  }
  if (button == "rec") {
    const QPointF c(16, 16);
    if (glow == Glow::Lit) {
      QRadialGradient halo(c, 16);
      halo.setColorAt(0, QColor(255, 240, 150, 255));
      halo.setColorAt(0.5, QColor(255, 170, 40, 210));
      halo.setColorAt(0.8, QColor(255, 130, 0, 90));
      halo.setColorAt(1, QColor(255, 120, 0, 0));
      p.setPen(Qt::NoPen);
      p.setBrush(halo);
      p.drawEllipse(c, 16, 16);
    }
    QColor dot = face == Face::Disabled ? QColor(140, 140, 140)
                 : glow == Glow::Lit    ? QColor(255, 140, 20)
                                        : QColor(225, 30, 30);
    QRadialGradient g(c + QPointF(-2.5, -2.5), 9);
    g.setColorAt(0, glow == Glow::Lit ? QColor(255, 250, 200) : dot.lighter(150));
    g.setColorAt(0.6, dot);
    g.setColorAt(1, dot.darker(135));
    if (face != Face::Down) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 70));
      p.drawEllipse(c + QPointF(1, 1), 7.5, 7.5);
    }
    p.setPen(QPen(face == Face::Disabled ? QColor(70, 70, 70)
                  : glow == Glow::Lit    ? QColor(150, 60, 0)
                                         : QColor(110, 0, 0),
                  1.4));
    p.setBrush(g);
    p.drawEllipse(c, 7.5, 7.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, face == Face::Disabled ? 60 : 150));
    p.drawEllipse(c + QPointF(-2.6, -3), 2.6, 1.7);
  }
  p.end();
  AvoidOlive(img);
  img.setDevicePixelRatio(ratio);
  return img;
}

// Drops Qt's note about a missing XDG_RUNTIME_DIR, which a build machine often
// lacks and which does not matter for drawing; everything else is printed.
void Messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains("XDG_RUNTIME_DIR")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(Messages);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <output folder> <bold font> <regular font> [ratio...]\n",
                 argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i <= 3; ++i) {
    int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[i]));
    if (id < 0) {
      std::fprintf(stderr, "cannot load font %s\n", argv[i]);
      return 1;
    }
    gFamily = QFontDatabase::applicationFontFamilies(id).value(0, gFamily);
  }

  // The ratios as given, so that the file names are the build's own texts.
  std::vector<QString> ratios{"1"};
  for (int i = 4; i < argc; ++i) {
    const QString text = QString::fromLocal8Bit(argv[i]);
    bool number = false;
    const double r = text.toDouble(&number);
    if (!number || r < 1 || r > 4) {
      std::fprintf(stderr, "not a device pixel ratio from 1 to 4: %s\n", argv[i]);
      return 2;
    }
    if (r != 1) ratios.push_back(text);
  }

  bool ok = Save(Icon(), out + "/icon.png") && SaveDesktopIcons(out);
  struct Button {
    const char* name;
    bool disables;
  };
  const Button buttons[] = {{"close", false}, {"play", true}, {"pause", true}, {"stop", false},
                            {"about", false}, {"rec", true},  {"open", true}};
  for (const QString& text : ratios) {
    const double r = text.toDouble();
    const QString suffix = r == 1 ? QString(".png") : "@" + text + "x.png";
    const auto save = [&](const QImage& image, const QString& name) {
      return ok && Save(image, out + "/" + name + suffix);
    };
    // What the main window's first paint shows, also as raw pixels.
    const auto saveShown = [&](const QImage& image, const QString& name) {
      return save(image, name) && SaveRaw(image, out + "/" + name + suffix);
    };
    ok = saveShown(MainPicture(r), "main");
    ok = save(CreditsPicture(r), "credits");
    // The window icon above 1 in full colour: the 256-colour one is the 32 x 32 of old.
    if (r != 1) ok = save(IconImage(static_cast<int>(std::lround(32 * r))), "icon");
    for (const Button& b : buttons) {
      ok = saveShown(MakeFace(b.name, Face::Up, Glow::None, r), QString(b.name) + "_up");
      ok = saveShown(MakeFace(b.name, Face::Down, Glow::None, r), QString(b.name) + "_down");
      if (b.disables)
        ok = saveShown(MakeFace(b.name, Face::Disabled, Glow::None, r),
                       QString(b.name) + "_disabled");
    }
    ok = saveShown(MakeFace("rec", Face::Up, Glow::None, r), "rec_unlit");
    ok = saveShown(MakeFace("rec", Face::Up, Glow::Lit, r), "rec_lit");
  }
  return ok ? 0 : 1;
}
