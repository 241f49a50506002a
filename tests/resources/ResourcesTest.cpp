/*
 * Checks the program's embedded resources against fixed expectations. ReadResource is the single
 * way the tests fetch bytes: clip paths go to the installed ClipBank and all other paths are read
 * through Qt's resource system. ReadCanonicalWave parses and checks every clip's 44-byte header
 * and returns a Wave, which Measure and the length tests then analyse. Pictures and faces are
 * loaded with LoadPicture at each ratio from PictureRatios and compared with the generator's PNGs,
 * which DrawnPath finds in the build directory. Raw pictures must wrap the program file's bytes
 * without copying, and DecodePicture must match Qt's reader or give a null image.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/ClipBank.h"
#include "platform/ButtonGeometry.h"
#include "resources/RawPicture.h"
#include "resources/Resources.h"

namespace {

// A picture of the program file, or a clip of the clip library (":/clips/...").
QByteArray ReadResource(const std::string& path) {
  // Clip paths skip Qt's resources; every other path is opened after InitParpboxResources, and a
  // file that cannot be opened gives an empty array, which the tests read as "no such resource".
  if (path.rfind(":/clips/", 0) == 0) return ClipBank::Installed()(path);
  InitParpboxResources();
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Folds from the highest byte down to read an unsigned little-endian value, so bytes 0x10 0x00
// with bytes=2 give 16; callers must keep at+bytes inside b.
uint32_t Le(const QByteArray& b, int at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::string ClipPath(int n) {
  char name[32];
  // %02d pads to two digits, so 1 gives ":/clips/F01.wav" and 54 gives ":/clips/F54.wav".
  std::snprintf(name, sizeof name, ":/clips/F%02d.wav", n);
  return name;
}

// The format of every clip of the bank, by number.
struct Format {
  int channels, rate;
};
// Clip 1 is mono at 32000 Hz and clip 2 is mono at 11025 Hz; 7-11, 19-22, 24 and 25 are mono at
// 44100 Hz; every other number is stereo at 44100 Hz.
Format ExpectedFormat(int n) {
  if (n == 1) return {1, 32000};
  if (n == 2) return {1, 11025};
  if ((n >= 7 && n <= 11) || (n >= 19 && n <= 22) || n == 24 || n == 25) return {1, 44100};
  return {2, 44100};
}

// A clip as the test reads it: its header fields and its samples.
struct Wave {
  // The whole file, header included; Samples() points into it, so it must outlive any pointer
  // taken from a Wave.
  QByteArray bytes;
  int channels = 0, rate = 0;
  size_t frames = 0;
  // Frames over rate, e.g. 222720 frames at 32000 Hz is 6.96 s; it only means something after a
  // header read that set a nonzero rate.
  double Seconds() const { return static_cast<double>(frames) / rate; }
  const uint8_t* Samples() const {
    // Samples start at the fixed offset 44, which holds only because ReadCanonicalWave requires
    // the data chunk there; they are unsigned 8-bit, with 128 as silence.
    return reinterpret_cast<const uint8_t*>(bytes.constData()) + 44;
  }
  // Interleaved samples: a stereo frame counts as two.
  size_t SampleCount() const { return frames * static_cast<size_t>(channels); }
};

// Checks the canonical 44-byte header to the byte and returns the clip.
Wave ReadCanonicalWave(const std::string& path) {
  Wave w;
  w.bytes = ReadResource(path);
  const QByteArray& b = w.bytes;
  EXPECT_GT(b.size(), 44) << path;
  // A file of 44 bytes or fewer returns with zero channels and frames, so later loops over its
  // samples do nothing.
  if (b.size() <= 44) return w;
  EXPECT_EQ(b.mid(0, 4), "RIFF") << path;
  // The RIFF size counts everything after the "RIFF" tag and this field, hence the 8.
  EXPECT_EQ(Le(b, 4, 4), uint32_t(b.size() - 8)) << path;
  EXPECT_EQ(b.mid(8, 4), "WAVE") << path;
  EXPECT_EQ(b.mid(12, 4), "fmt ") << path;
  // A 16-byte fmt chunk is plain PCM with no extension, which is what keeps the data chunk at
  // offset 36.
  EXPECT_EQ(Le(b, 16, 4), 16u) << path;
  EXPECT_EQ(Le(b, 20, 2), 1u) << path << ": PCM";
  w.channels = static_cast<int>(Le(b, 22, 2));
  w.rate = static_cast<int>(Le(b, 24, 4));
  // One byte a sample, so the byte rate is rate times channels: stereo at 44100 Hz gives 88200.
  EXPECT_EQ(Le(b, 28, 4), uint32_t(w.rate * w.channels)) << path << ": byte rate";
  EXPECT_EQ(Le(b, 32, 2), uint32_t(w.channels)) << path << ": block align";
  EXPECT_EQ(Le(b, 34, 2), 8u) << path << ": bits per sample";
  EXPECT_EQ(b.mid(36, 4), "data") << path;
  // The data chunk must reach the end of the file, so no trailing chunks exist and every byte
  // after 44 is a sample.
  EXPECT_EQ(Le(b, 40, 4), uint32_t(b.size() - 44)) << path << ": nothing after the data chunk";
  // A zero channel count would divide by zero; frames then stays 0.
  if (w.channels > 0)
    w.frames = static_cast<size_t>(b.size() - 44) / static_cast<size_t>(w.channels);
  // Data must hold whole frames; max with 1 keeps a zero channel count from being a modulus of
  // zero.
  EXPECT_EQ((b.size() - 44) % std::max(w.channels, 1), 0) << path;
  return w;
}

TEST(ClipBank, EveryClipIsACanonicalWaveInItsOwnFormat) {
  for (int n = 1; n <= 54; ++n) {
    SCOPED_TRACE(ClipPath(n));
    const Wave w = ReadCanonicalWave(ClipPath(n));
    const Format f = ExpectedFormat(n);
    EXPECT_EQ(w.channels, f.channels);
    EXPECT_EQ(w.rate, f.rate);
  }
  // Just outside 1..54 the bank returns nothing, so the bank has exactly these 54 numbers.
  EXPECT_TRUE(ReadResource(":/clips/F00.wav").isEmpty());
  EXPECT_TRUE(ReadResource(":/clips/F55.wav").isEmpty());
}

TEST(ClipBank, TellingLengths) {
  struct Row {
    int clip;
    double seconds;
  };
  // Expected lengths within 10 ms; clip 32 is the shortest and clip 47 the longest, as the next
  // test also requires.
  for (Row row : {Row{1, 6.96}, Row{2, 0.88}, Row{11, 4.29}, Row{32, 0.16}, Row{45, 6.53},
                  Row{47, 26.06}, Row{54, 0.28}}) {
    const Wave w = ReadCanonicalWave(ClipPath(row.clip));
    EXPECT_NEAR(w.Seconds(), row.seconds, 0.010) << ClipPath(row.clip);
  }
}

TEST(ClipBank, LengthsAndSizesOfTheWholeBank) {
  std::vector<double> seconds;
  double total = 0, bytes = 0;
  std::set<QByteArray> digests;
  for (int n = 1; n <= 54; ++n) {
    const Wave w = ReadCanonicalWave(ClipPath(n));
    seconds.push_back(w.Seconds());
    total += w.Seconds();
    bytes += w.bytes.size();
    digests.insert(QCryptographicHash::hash(w.bytes, QCryptographicHash::Sha1));
  }
  // Indices are 0-based, so adding 1 below gives the clip number.
  const auto shortest = std::min_element(seconds.begin(), seconds.end()) - seconds.begin();
  const auto longest = std::max_element(seconds.begin(), seconds.end()) - seconds.begin();
  EXPECT_EQ(shortest + 1, 32);
  EXPECT_EQ(longest + 1, 47);
  std::vector<double> others = seconds;
  others.erase(others.begin() + longest);
  // The longest clip must be over three times as long as the next longest.
  EXPECT_GT(seconds[longest], 3 * *std::max_element(others.begin(), others.end()))
      << "longest by far";
  // 44 of the 54 clips last under two seconds.
  EXPECT_EQ(std::count_if(seconds.begin(), seconds.end(), [](double s) { return s < 2.0; }), 44);
  EXPECT_NEAR(total, 99.0, 2.0);
  // Total file size in decimal megabytes, accepted from 7.25 to 7.95.
  EXPECT_NEAR(bytes / 1e6, 7.6, 0.35);
  // Distinct SHA-1 digests mean no two clips are byte-for-byte the same.
  EXPECT_EQ(digests.size(), 54u) << "every clip is a noise of its own";
}

// Signal statistics of one clip: peak deviation from silence, mean, the loudness of
// its first 0.1 ms and its last 5 ms, and when it first leaves silence.
struct Signal {
  // Starting at the opposite extremes lets the first sample replace both.
  int lowest = 255, highest = 0;
  double mean = 0;
  int startDeviation = 0, endDeviation = 0;
  // Stays -1 when every sample is 128.
  double firstSoundMs = -1;
};
Signal Measure(const Wave& w) {
  Signal s;
  const uint8_t* p = w.Samples();
  const size_t n = w.SampleCount();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    s.lowest = std::min<int>(s.lowest, p[i]);
    s.highest = std::max<int>(s.highest, p[i]);
    sum += p[i];
  }
  s.mean = n ? sum / static_cast<double>(n) : 0;
  const size_t channels = static_cast<size_t>(w.channels);
  // 0.1 ms truncated to whole frames, then scaled to samples: 44100 Hz gives 4 frames (8 samples
  // in stereo), 32000 Hz gives 3, 11025 Hz gives 1.
  const size_t start = static_cast<size_t>(w.rate * 0.0001) * channels;
  // 5 ms at 44100 Hz is 220.5, truncated to 220 frames.
  const size_t end = static_cast<size_t>(w.rate * 0.005) * channels;
  for (size_t i = 0; i < start && i < n; ++i)
    s.startDeviation = std::max(s.startDeviation, std::abs(p[i] - 128));
  for (size_t i = 0; i < end && i < n; ++i)
    s.endDeviation = std::max(s.endDeviation, std::abs(p[n - 1 - i] - 128));
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 128) {
      // Integer division by channels turns a sample index into its frame, so both channels of one
      // frame give the same time; frame 4 at 44100 Hz is 0.0907 ms.
      s.firstSoundMs = 1000.0 * static_cast<double>(i / channels) / w.rate;
      break;
    }
  }
  return s;
}

TEST(ClipBank, EveryClipIsCleanAudibleAndSoundsFromItsStartWithoutAClick) {
  std::vector<std::string> paths;
  for (int n = 1; n <= 54; ++n) paths.push_back(ClipPath(n));
  // The default clip gets the same signal checks but no fixed format.
  paths.push_back(":/clips/default.wav");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Wave w = ReadCanonicalWave(path);
    const Signal s = Measure(w);
    // Samples must stay at least 8 levels away from 0 and 255.
    EXPECT_GE(s.lowest, 8) << "clipped at the bottom";
    EXPECT_LE(s.highest, 248) << "clipped at the top";
    // The peak must reach 64 levels from silence, half of full scale, in at least one direction.
    EXPECT_GE(std::max(128 - s.lowest, s.highest - 128), 64) << "too quiet to be worth a key";
    EXPECT_NEAR(s.mean, 128.0, 0.5) << "DC offset";
    // It starts at once, but from silence: its first 0.1 ms rises to no more than a
    // tenth of full scale (a jump to the attack's full strength would click).
    EXPECT_LE(s.startDeviation, 12) << "a click at the start";
    // The last 5 ms stay within 3 levels of silence.
    EXPECT_LE(s.endDeviation, 3) << "a click at the end";
    // A key's clip is heard at once: no silent lead-in delays it.
    EXPECT_GE(s.firstSoundMs, 0.0);
    // At 44100 Hz this allows sound to begin by frame 4 (0.0907 ms); frame 5 is 0.113 ms.
    EXPECT_LE(s.firstSoundMs, 0.1) << "a silent lead-in";
    // The first and last samples are exact silence, so sound begins just after sample 0 and ends
    // on silence.
    EXPECT_EQ(w.Samples()[0], 128);
    EXPECT_EQ(w.Samples()[w.SampleCount() - 1], 128);
  }
}

TEST(ClipBank, TheLongestClipIsSoundNotSilence) {
  const Wave w = ReadCanonicalWave(ClipPath(47));
  const uint8_t* p = w.Samples();
  // One second of interleaved samples; only whole seconds are measured, so 26.06 s gives 26
  // windows and the tail is ignored.
  const size_t perSecond = static_cast<size_t>(w.rate * w.channels);
  int loud = 0, seconds = 0;
  for (size_t start = 0; start + perSecond <= w.SampleCount(); start += perSecond, ++seconds) {
    double energy = 0;
    for (size_t i = start; i < start + perSecond; ++i) energy += (p[i] - 128.0) * (p[i] - 128.0);
    // A second counts as loud when its RMS deviation from 128 is at least 8 levels.
    if (std::sqrt(energy / static_cast<double>(perSecond)) >= 8.0) ++loud;
  }
  EXPECT_EQ(seconds, 26);
  EXPECT_GE(loud, 20) << "seconds with something going on";
}

TEST(ClipBank, DefaultSoundIsShort) {
  const Wave w = ReadCanonicalWave(":/clips/default.wav");
  EXPECT_GT(w.Seconds(), 0.1);
  EXPECT_LT(w.Seconds(), 0.6);
}

// ---- Pictures and faces. ----

const char* const kButtons[] = {"close", "play", "pause", "stop", "about", "rec", "open"};
// Close, Stop and About are never disabled, so they have no disabled face.
bool HasDisabledFace(const std::string& button) {
  // True for play, pause, rec and open.
  return button != "close" && button != "stop" && button != "about";
}

std::vector<std::string> FacePaths() {
  // Seven buttons with up and down faces, four disabled faces and the two Rec blink faces: 20
  // paths.
  std::vector<std::string> paths;
  for (std::string button : kButtons) {
    paths.push_back(":/faces/" + button + "_up.png");
    paths.push_back(":/faces/" + button + "_down.png");
    if (HasDisabledFace(button)) paths.push_back(":/faces/" + button + "_disabled.png");
  }
  paths.push_back(":/faces/rec_unlit.png");
  paths.push_back(":/faces/rec_lit.png");
  return paths;
}

// The picture generator's own file of a picture (its PNG, as drawn): :/faces/play_up.png
// -> the build's generated/play_up.png.
QString DrawnPath(const std::string& path) {
  // With no '/' in the path, rfind gives npos, npos + 1 wraps to 0, and the whole string is kept.
  return QString(PARPBOX_BUILD_DIR "/resources/generated/") +
         QString::fromStdString(path.substr(path.rfind('/') + 1));
}

// The picture as drawn, without conversion.
QImage Stored(const std::string& path) {
  // Read with Qt's reader from the build directory, not from the program file; a missing file
  // gives a null image.
  return QImage(DrawnPath(path));
}

// Bit depth and colour type from the drawn PNG's header: 8 and 2 for 24-bit RGB, 8 and
// 3 for up to 256 colours from a palette.
std::pair<int, int> PngDepthAndColourType(const std::string& path) {
  QFile f(DrawnPath(path));
  const QByteArray b = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  // The IHDR chunk starts at byte 12, after the 8-byte signature and 4-byte length; bit depth is
  // byte 24 and colour type byte 25. Anything shorter or malformed gives {-1, -1}, which fails
  // every comparison below.
  if (b.size() < 26 || !b.startsWith("\x89PNG") || b.mid(12, 4) != "IHDR") return {-1, -1};
  return {static_cast<uint8_t>(b[24]), static_cast<uint8_t>(b[25])};
}

TEST(Faces, EveryFaceIsAnOpaque32By32PictureWithoutOlive) {
  for (const std::string& path : FacePaths()) {
    SCOPED_TRACE(path);
    const QImage stored = Stored(path);
    // A missing face stops this test instead of running the pixel checks on an empty image.
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(32, 32));
    EXPECT_EQ(PngDepthAndColourType(path), std::make_pair(8, 2)) << "24-bit RGB, no alpha";
    const QImage face = LoadPicture(path);
    ASSERT_EQ(face.format(), QImage::Format_RGB888);
    int olive = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) olive += face.pixel(x, y) == qRgb(128, 128, 0);
    EXPECT_EQ(olive, 0) << "olive is the transparent colour of the buttons";
  }
}

TEST(Faces, OnlyTheButtonsThatAreDisabledHaveADisabledFace) {
  for (std::string button : kButtons)
    EXPECT_EQ(!LoadPicture(":/faces/" + button + "_disabled.png").isNull(), HasDisabledFace(button))
        << button;
  // An unknown name loads as a null image.
  EXPECT_TRUE(LoadPicture(":/faces/nothing_up.png").isNull());
}

TEST(Faces, EachFaceShowsItsOwnState) {
  for (std::string button : kButtons) {
    SCOPED_TRACE(button);
    const QImage up = LoadPicture(":/faces/" + button + "_up.png");
    // QImage equality compares pixels, so each state must differ in at least one pixel.
    EXPECT_NE(up, LoadPicture(":/faces/" + button + "_down.png"));
    if (HasDisabledFace(button)) {
      EXPECT_NE(up, LoadPicture(":/faces/" + button + "_disabled.png"));
    }
  }
  // The unlit blink face is the Rec button at rest; the lit one glows.
  const QImage recUp = LoadPicture(":/faces/rec_up.png");
  EXPECT_EQ(LoadPicture(":/faces/rec_unlit.png"), recUp);
  EXPECT_NE(LoadPicture(":/faces/rec_lit.png"), recUp);
}

TEST(Faces, TheRecDotIsRedAndGlowsOrangeWhenLit) {
  // The unlit dot must be red (red above 150, green below 80); the lit one must be red above 200
  // with green above 100.
  const QColor unlit = LoadPicture(":/faces/rec_unlit.png").pixelColor(16, 17);
  const QColor lit = LoadPicture(":/faces/rec_lit.png").pixelColor(16, 17);
  const QColor playSymbol = LoadPicture(":/faces/play_up.png").pixelColor(14, 16);
  const QColor tile = LoadPicture(":/faces/play_up.png").pixelColor(4, 16);
  EXPECT_GT(unlit.red(), 150);
  EXPECT_LT(unlit.green(), 80);
  EXPECT_GT(lit.red(), 200);
  EXPECT_GT(lit.green(), 100) << "orange, not red";
  EXPECT_LT(lit.blue(), 120);
  EXPECT_GT(playSymbol.red(), 200) << "yellow symbol";
  EXPECT_GT(playSymbol.green(), 160);
  EXPECT_GT(tile.blue(), tile.red() + 60) << "blue tile";
}

TEST(Pictures, SizesAndDepths) {
  struct Row {
    const char* path;
    QSize size;
  };
  for (Row row :
       {Row{":/pictures/main.png", {320, 240}}, Row{":/pictures/credits.png", {320, 240}}}) {
    SCOPED_TRACE(row.path);
    const QImage stored = Stored(row.path);
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), row.size);
    EXPECT_EQ(PngDepthAndColourType(row.path), std::make_pair(8, 2)) << "24-bit RGB, no alpha";
    EXPECT_EQ(LoadPicture(row.path).format(), QImage::Format_RGB888);
  }
  EXPECT_NE(LoadPicture(":/pictures/main.png"), LoadPicture(":/pictures/credits.png"));
}

// ---- Drawn for every device pixel ratio. ----

TEST(Scaled, EveryPictureAndFaceIsDrawnForEachRatioAtItsDeviceSize) {
  // At least four ratios are drawn.
  ASSERT_GE(PictureRatios().size(), 4u);
  for (double r : PictureRatios()) {
    SCOPED_TRACE(r);
    for (const char* picture : {":/pictures/main.png", ":/pictures/credits.png"}) {
      const QImage image = LoadPicture(picture, r);
      // std::lround rounds halves away from zero: at 1.25 the picture is 400x300, at 1.5 it is
      // 480x360.
      EXPECT_EQ(image.size(), QSize(std::lround(320 * r), std::lround(240 * r))) << picture;
      // Device size divided by the ratio stays 320x240.
      EXPECT_EQ(image.deviceIndependentSize(), QSizeF(320, 240)) << "the same logical size";
    }
    // A face fills what its outline leaves of the 34-pixel button, in whole pixels.
    const int face = FaceDevicePixels(r);
    // At 1.25, 34 * r is 42.5 and floors to 42, so face plus both outlines must be 42; the 1e-6
    // keeps a product that lands a hair below a whole number from flooring one too low.
    EXPECT_EQ(face + 2 * OutlineDevicePixels(r), int(std::floor(34 * r + 1e-6)));
    for (const std::string& path : FacePaths()) {
      const QImage image = LoadPicture(path, r);
      ASSERT_EQ(image.size(), QSize(face, face)) << path;
      EXPECT_EQ(image.devicePixelRatio(), r);
      int olive = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) olive += image.pixel(x, y) == qRgb(128, 128, 0);
      EXPECT_EQ(olive, 0) << path;
    }
  }
}

TEST(Scaled, AScreensRatioIsServedByItsOwnDrawingOrTheNextAbove) {
  const struct {
    double screen, drawn;
  } rows[] = {{1, 1},         {1.25, 1.25}, {1.5, 1.5}, {2, 2},   {1.1, 1.25},
              {1.2499, 1.25}, {2.5, 3},     {3, 3},     {4.5, 3}, {0.75, 1}};
  // Drawn ratios map to themselves; a screen between two drawings takes the one above (1.1 to
  // 1.25, 2.5 to 3), one above 3 takes 3 and one below 1 takes 1.
  for (const auto& row : rows) EXPECT_EQ(PictureRatioFor(row.screen), row.drawn) << row.screen;
}

TEST(Scaled, TheSymbolsKeepTheirPlaceAtEveryRatio) {
  // The same design on every grid: the play triangle's yellow and the tile's blue at the
  // same logical points.
  for (double r : PictureRatios()) {
    const QImage face = LoadPicture(":/faces/play_up.png", r);
    // Device pixels per pixel of the 32-pixel design; truncation picks the device pixel holding
    // each logical point, e.g. a 40-pixel face gives 1.25 and samples the symbol at (17, 20).
    const double s = face.width() / 32.0;
    const QColor symbol = face.pixelColor(int(14 * s), int(16 * s));
    const QColor tile = face.pixelColor(int(4 * s), int(16 * s));
    EXPECT_GT(symbol.red(), 200) << r;
    EXPECT_GT(symbol.green(), 160) << r;
    EXPECT_GT(tile.blue(), tile.red() + 60) << r;
  }
}

TEST(Pictures, IconIs32By32In256Colours) {
  const QImage icon = Stored(":/pictures/icon.png");
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(32, 32));
  // Colour type 3 means a palette.
  EXPECT_EQ(PngDepthAndColourType(":/pictures/icon.png"), std::make_pair(8, 3)) << "palette";
  EXPECT_LE(icon.colorCount(), 256);
}

// ---- Raw pictures: what the first paint shows, kept as raw pixels. ----

// The program file's name of a picture drawn for a ratio, with another extension:
// :/faces/play_up.png at 1.5 -> :/faces/play_up@1.5x.rgb.
QString FileName(const std::string& path, double ratio, const char* extension) {
  QString name = QString::fromStdString(path).chopped(4);
  if (ratio != 1) name += "@" + QString::number(ratio) + "x";
  return name + extension;
}

TEST(RawPictures, TheMainPictureAndEveryFaceAreTheirDrawingsReadInPlaceAtEveryRatio) {
  std::vector<std::string> paths = FacePaths();
  paths.push_back(":/pictures/main.png");
  for (double r : PictureRatios()) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path + " at " + std::to_string(r));
      const QImage image = LoadPicture(path, r);
      const QResource raw(FileName(path, r, ".rgb"));
      ASSERT_TRUE(raw.isValid());
      // The PNG of the same name must be absent from the program file: each drawing is stored
      // once, as raw pixels.
      EXPECT_FALSE(QFile::exists(FileName(path, r, ".png"))) << "kept once, as raw pixels";
      // Wrapped around the program file's bytes after the header, not copied.
      EXPECT_EQ(image.constBits(), raw.data() + raw_picture::kHeaderBytes);
      EXPECT_EQ(image.format(), QImage::Format_RGB888);
      EXPECT_EQ(image.devicePixelRatio(), r);
      // Pixel for pixel what the generator drew and saved as PNG.
      const QImage drawn(DrawnPath(FileName(path, r, ".png").toStdString()));
      ASSERT_FALSE(drawn.isNull());
      // Both are converted to RGB32 so that only pixels are compared, not formats.
      EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
                drawn.convertToFormat(QImage::Format_RGB32));
    }
  }
}

TEST(RawPictures, EncodeAndWrapKeepEveryPixelAndRefuseWhatIsNoRawPicture) {
  // An odd width, so that every row ends in padding; noise, so that every byte counts.
  QImage image(13, 5, QImage::Format_RGB888);
  uint32_t seed = 777;
  for (int y = 0; y < image.height(); ++y)
    for (int i = 0; i < image.width() * 3; ++i)
      image.scanLine(y)[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  const QByteArray file = raw_picture::Encode(image);
  ASSERT_EQ(file.size(), raw_picture::kHeaderBytes + 5 * 40) << "rows of whole 32-bit words";
  const auto wrap = [](const QByteArray& f) {
    return raw_picture::Wrap(reinterpret_cast<const uchar*>(f.constData()), f.size());
  };
  const QImage wrapped = wrap(file);
  EXPECT_EQ(wrapped, image);
  // Wrap must point into the given bytes, not into a copy.
  EXPECT_EQ(wrapped.constBits(),
            reinterpret_cast<const uchar*>(file.constData()) + raw_picture::kHeaderBytes);

  // Copies the file and overwrites one little-endian 32-bit field; the rows below use offset 4 for
  // width, 8 for height and 12 for row bytes.
  const auto with = [&file](int at, quint32 value) {
    QByteArray f = file;
    qToLittleEndian<quint32>(value, f.data() + at);
    return f;
  };
  // As wide as no picture may be, and otherwise whole.
  constexpr int kTooWide = raw_picture::kLargest + 1;
  // Header plus one row of the right length for the too-wide width, so only the width is at fault.
  QByteArray tooWide(raw_picture::kHeaderBytes + raw_picture::RowBytes(kTooWide), '\0');
  tooWide.replace(0, raw_picture::kHeaderBytes, file.left(raw_picture::kHeaderBytes));
  qToLittleEndian<quint32>(quint32(kTooWide), tooWide.data() + 4);
  qToLittleEndian<quint32>(1, tooWide.data() + 8);
  qToLittleEndian<quint32>(quint32(raw_picture::RowBytes(kTooWide)), tooWide.data() + 12);
  // Row bytes of 36 are short of the 39 that 13 pixels need; 44 is more than the 40 that padding
  // allows.
  const struct {
    const char* what;
    QByteArray file;
  } rows[] = {{"empty", {}},
              {"its header only", file.left(raw_picture::kHeaderBytes)},
              {"cut short", file.chopped(1)},
              {"running on", file + '\0'},
              {"another tag", QByteArray(file).replace(0, 4, "PBR9")},
              {"no width", with(4, 0)},
              {"no height", with(8, 0)},
              {"rows too short for the width", with(12, 36)},
              {"rows longer than the padding", with(12, 44)},
              {"wider than any picture", tooWide},
              {"a PNG", ReadResource(":/pictures/credits.png")}};
  for (const auto& row : rows) EXPECT_TRUE(wrap(row.file).isNull()) << row.what;
  // A null pointer with a nonzero size must also be refused.
  EXPECT_TRUE(raw_picture::Wrap(nullptr, file.size()).isNull());
}

// ---- Decoding the pictures without Qt's image reader. ----

// Every picture the generator draws, at every ratio, as PNG.
std::vector<QString> PicturePaths() {
  std::vector<QString> paths;
  // Not recursive; only PNG files directly in the generated folder, in no set order.
  QDirIterator it(QString(PARPBOX_BUILD_DIR "/resources/generated"), {"*.png"});
  while (it.hasNext()) paths.push_back(it.next());
  return paths;
}

// The same pixels, whatever the two formats are.
void ExpectSamePixels(const QImage& got, const QImage& want) {
  ASSERT_FALSE(got.isNull());
  ASSERT_EQ(got.size(), want.size());
  // Converting both to ARGB32 lets images in different formats compare pixel for pixel.
  EXPECT_EQ(got.convertToFormat(QImage::Format_ARGB32),
            want.convertToFormat(QImage::Format_ARGB32));
}

TEST(DecodePicture, EveryDrawnPictureDecodesToWhatQtsReaderReads) {
  const std::vector<QString> paths = PicturePaths();
  // At least 100 files, covering pictures and faces at every ratio.
  ASSERT_GE(paths.size(), 100u) << "pictures and faces at every ratio";
  std::set<QImage::Format> formats;
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage decoded = DecodePicture(file.readAll());
    ExpectSamePixels(decoded, QImage(path));
    // The set of formats met is checked after the loop: RGB888, RGBA8888 and Indexed8.
    formats.insert(decoded.format());
  }
  // RGB pictures and faces, the palette icon and the scaled icons with alpha.
  EXPECT_EQ(formats, (std::set<QImage::Format>{QImage::Format_RGB888, QImage::Format_RGBA8888,
                                               QImage::Format_Indexed8}));
}

uint32_t Crc32(const QByteArray& bytes) {
  // The bitwise CRC-32 that PNG chunks require: start with all ones, invert at the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QByteArray Chunk(const char* tag, const QByteArray& data) {
  QByteArray body = QByteArray(tag) + data;
  QByteArray out(4, '\0');
  // The length counts the data only, not the tag or CRC, all big-endian.
  qToBigEndian<quint32>(quint32(data.size()), out.data());
  out += body;
  QByteArray crc(4, '\0');
  // The CRC covers the tag and data, not the length.
  qToBigEndian<quint32>(Crc32(body), crc.data());
  return out + crc;
}

// An 8-bit PNG of the image's rows, row y filtered with filter y % 5 (None, Sub, Up,
// Average, Paeth), as a PNG encoder may choose them row by row.
QByteArray PngWithEveryFilter(const QImage& image, int colourType, int bpp) {
  const int rowBytes = image.width() * bpp;
  QByteArray raw;
  std::vector<uint8_t> prior(size_t(rowBytes), 0);
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.constScanLine(y);
    const int filter = y % 5;
    raw += char(filter);
    for (int i = 0; i < rowBytes; ++i) {
      // a is the same channel of the pixel to the left, b the byte above, c the byte above-left;
      // all are 0 at the left edge and in the first row.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[size_t(i)],
                c = i >= bpp ? prior[size_t(i - bpp)] : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      // Predictors in filter order: None, Sub, Up, Average (rounded down) and Paeth, whose ties
      // prefer a, then b.
      const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      // uint8_t wraps modulo 256, as PNG filtering requires.
      raw += char(uint8_t(row[i] - predicted[filter]));
    }
    // The next row predicts from this row's unfiltered bytes.
    prior.assign(row, row + rowBytes);
  }
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(quint32(image.width()), header.data());
  qToBigEndian<quint32>(quint32(image.height()), header.data() + 4);
  // Bit depth 8 and the given colour type; compression, filter method and interlace stay 0.
  header[8] = 8;
  header[9] = char(colourType);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
         Chunk("IDAT", qCompress(raw).mid(4)) + Chunk("IEND", {});
}

TEST(DecodePicture, UndoesEveryRowFilter) {
  // Colour type 2 has 3 bytes a pixel, colour type 6 has 4.
  const struct {
    QImage::Format format;
    int colourType, bpp;
  } rows[] = {{QImage::Format_RGB888, 2, 3}, {QImage::Format_RGBA8888, 6, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.colourType);
    // Odd sizes and noise, so that every byte of every predictor counts.
    QImage image(13, 11, row.format);
    uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y)
      for (int i = 0; i < image.width() * row.bpp; ++i)
        image.scanLine(y)[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const QByteArray png = PngWithEveryFilter(image, row.colourType, row.bpp);
    // Qt's reader checks the hand-built file first, so a failure further down lies in
    // DecodePicture.
    ExpectSamePixels(QImage::fromData(png, "PNG"), image);  // the file is a valid PNG
    const QImage decoded = DecodePicture(png);
    EXPECT_EQ(decoded.format(), row.format);
    ExpectSamePixels(decoded, image);
  }
}

TEST(DecodePicture, LeavesToQtWhatItDoesNotDecode) {
  QImage deep(4, 4, QImage::Format_RGBX64);
  deep.fill(Qt::red);
  QImage grey(4, 4, QImage::Format_Grayscale8);
  grey.fill(Qt::gray);
  const auto png = [](const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  const QByteArray credits = ReadResource(":/pictures/credits.png");
  const struct {
    const char* what;
    QByteArray file;
  } rows[] = {{"16 bits a sample", png(deep)},
              {"grey", png(grey)},
              {"not a PNG", ReadResource(":/clips/default.wav")},
              {"empty", {}},
              {"cut short", credits.left(credits.size() / 2)},
              {"its header only", credits.left(33)}};
  // Each must give a null image: 16-bit and grey PNGs, a WAV, empty bytes, half a file, and 33
  // bytes, which are the 8-byte signature plus the 25-byte IHDR chunk.
  for (const auto& row : rows) EXPECT_TRUE(DecodePicture(row.file).isNull()) << row.what;
  // Qt's reader still reads the 16-bit PNG that DecodePicture refuses.
  EXPECT_FALSE(QImage::fromData(png(deep)).isNull()) << "which Qt's reader decodes";
}

// ---- The demo backing track. ----

TEST(DemoTrack, IsAnMp3OfAboutNinetySeconds) {
  QFile f(PARPBOX_BUILD_DIR "/resources/demo-track.mp3");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "build the default target to make the demo track";
  const QByteArray head = f.read(16);
  const bool id3 = head.startsWith("ID3");
  // An MPEG frame begins with 11 set bits: 0xFF and the top three bits of the next byte.
  const bool frameSync =
      static_cast<uint8_t>(head[0]) == 0xFF && (static_cast<uint8_t>(head[1]) & 0xE0) == 0xE0;
  EXPECT_TRUE(id3 || frameSync);
  // Encoded at a constant 128 kbit/s, its size tells its length.
  const double seconds = static_cast<double>(f.size()) * 8 / 128000;
  EXPECT_NEAR(seconds, 90, 5);
}

}  // namespace
