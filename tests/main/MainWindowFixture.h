/*
 * Gives each main-window test a TfrmMain over fake track, sound, message box and file dialog
 * objects, inside a new temporary folder that stands as the program's folder. SetUp resets the
 * application's title and termination state and points its exe name into that folder. TearDown
 * destroys the window before undoing that. CreateWithTrack writes a file at the track path before
 * building the window.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "main/MainUnit.h"
#include "platform/Application.h"
#include "resources/Resources.h"
#include "tests/support/FakeDevices.h"
#include "tests/support/FakeFileDialogs.h"
#include "tests/support/FakeMessageBoxes.h"

// A main window over fake devices, in a program folder of its own.
struct MainWindowTest : ::testing::Test {
  QTemporaryDir dir;
  std::string folder;
  testsupport::FakeTrackDevice device;
  testsupport::FakeSoundPlayer sounds;
  testsupport::FakeMessageBoxes boxes;
  testsupport::FakeFileDialogs dialogs;
  std::unique_ptr<TfrmMain> frm;

  void SetUp() override {
    InitParpboxResources();
    Application().Title = "PARPBOX";
    Application().ResetTerminated();
    // The trailing slash lets folder + name form paths inside the temporary folder.
    folder = dir.path().toStdString() + "/";
    Application().OverrideExeName(folder + "parpbox");
  }
  void TearDown() override {
    frm.reset();
    Application().OverrideExeName("");
  }

  std::string TrackPath() const { return folder + TrackFileName; }
  void PutTrack() { std::ofstream(TrackPath()) << "mp3"; }
  TfrmMain& Create() {
    frm = std::make_unique<TfrmMain>(device, sounds);
    return *frm;
  }
  TfrmMain& CreateWithTrack() {
    PutTrack();
    return Create();
  }
};
