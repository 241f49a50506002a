#pragma once

#include <QObject>
#include <cstdint>
#include <string>

#include "engine/MediaPlayer.h"
#include "engine/SoundPlayer.h"
#include "engine/TrackDevice.h"
#include "perf/PerfFile.h"
#include "perf/Player.h"
#include "platform/BitmapButton.h"
#include "platform/FileDialogs.h"
#include "platform/Form.h"
#include "platform/ImageList.h"
#include "platform/PictureBackground.h"
#include "platform/ShiftState.h"
#include "platform/Timer.h"
#include "resources/TrackFileName.h"

// The main window: the skinned 320 x 240 window with its buttons, the hidden media
// player of the backing track, the two timers, and all state of a run. Its
// behaviour is the set of handlers below, each run from the message loop through
// the application's guard. FormCreate runs while the window is constructed.
class TfrmMain : public TForm {
  Q_OBJECT
 public:
  TfrmMain(TrackDevice& trackDevice, SoundPlayer& sounds);
  ~TfrmMain() override;

  // Components, in declaration order.
  TMediaPlayer MediaPlayer;
  TRzBackground* Background;
  TRzBmpButton* btnClose;
  TRzBmpButton* btnPlay;
  TRzBmpButton* btnPause;
  TRzBmpButton* btnStop;
  TRzBmpButton* btnAbout;
  TRzBmpButton* btnRec;
  TImageList ImageList{32, 32};
  TTimer RecordTimer{500, false};  // ticks from the end of start-up
  TSaveDialog SaveDialog;
  TRzBmpButton* btnOpen;
  TTimer PlayTimer{1000, false, Qt::PreciseTimer};
  TOpenDialog OpenDialog;

  // State.
  std::string AppFolder;
  int32_t DragX = 0;
  int32_t DragY = 0;
  bool Recording = false;
  bool PlayingBack = false;
  bool BlinkPhase = false;
  uint8_t NextCode = 0;
  TPerfFile PerfFile;

  // False when start-up found no backing track: the program then ends unshown.
  bool StartedUp() const { return startedUp_; }

  // Handlers.
  void FormCreate(QObject* sender);
  void FormKeyDown(QObject* sender, uint16_t& key, TShiftState shift);
  void btnCloseClick(QObject* sender);
  void btnPlayClick(QObject* sender);
  void btnPauseClick(QObject* sender);
  void btnStopClick(QObject* sender);
  void btnAboutClick(QObject* sender);
  void btnRecClick(QObject* sender);
  void btnOpenClick(QObject* sender);
  void BackgroundMouseDown(QObject* sender, TMouseButton button, TShiftState shift, int32_t x,
                           int32_t y);
  void BackgroundMouseMove(QObject* sender, TShiftState shift, int32_t x, int32_t y);
  void BackgroundMouseUp(QObject* sender, TMouseButton button, TShiftState shift, int32_t x,
                         int32_t y);
  void RecordTimerTimer(QObject* sender);
  void PlayTimerTimer(QObject* sender);

  // Ends any run, enables Rec and Open, stops and rewinds the track.
  void StopAndRewind();
  // The recorder's and the player's steps that the transport calls.
  void BeginRecordingFile();
  void EndRecording();
  void EndPlayback();

 private:
  TRzBmpButton* MakeButton(const char* name, const char* spokenName, int left, int top,
                           int tabOrder, const char* hint, bool hasDisabledFace,
                           void (TfrmMain::*handler)(QObject*));

  SoundPlayer& sounds_;
  bool startedUp_ = false;
  // Performs the open performance: which record next, and when.
  TPlayer player_{MediaPlayer, sounds_};
  // The position of the last record written to the running recording: a key's
  // record holds where its clip starts, a few milliseconds after the key, so a
  // Stop in that time stands before it, and the end marker goes no earlier.
  int32_t lastRecordPosition_ = INT32_MIN;
};

// Whether a regular file (not a folder) is at this path: how start-up looks for the track.
bool RegularFileExists(const std::string& path);

// Whether a window of this Qt platform plugin is moved by the window system (an
// interactive move) rather than placed by the program: every Wayland plugin.
bool MovedByWindowSystem(const QString& platformName);

// The missing-track message: two lines joined by a carriage return.
std::string MissingTrackMessage();
