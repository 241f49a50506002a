#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Errors.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

TEST(ProgramFolder, CutsAfterTheLastSlashAndKeepsIt) {
  EXPECT_EQ(ProgramFolder("/opt/games/box"), "/opt/games/");
  EXPECT_EQ(ProgramFolder("/box"), "/");
  // A colon is an ordinary character of a Linux file name.
  EXPECT_EQ(ProgramFolder("/home/a:b/c:box"), "/home/a:b/");
  EXPECT_EQ(ProgramFolder("box"), "");
  EXPECT_EQ(ProgramFolder("/opt/games/box") + "Orvin Quillet - Gridrunner.mp3",
            "/opt/games/Orvin Quillet - Gridrunner.mp3");
}

TEST(ExceptionBox, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(WithFullStop("Read beyond end of file"), "Read beyond end of file.");
  EXPECT_EQ(WithFullStop("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(WithFullStop("Done."), "Done.");
  EXPECT_EQ(WithFullStop("Really!"), "Really!");  // '!' sorts before '.'
  EXPECT_EQ(WithFullStop("a-"), "a-");
  EXPECT_EQ(WithFullStop("a/"), "a/.");
  EXPECT_EQ(WithFullStop(""), "");
}

TEST(ExceptionBox, GuardShowsTheErrorCaptionedWithTheTitleAndTheLoopGoesOn) {
  testsupport::FakeMessageBoxes boxes;
  Application().Title = "PARPBOX";
  Application().Guarded([] { throw EMCIDeviceError("No MCI device open"); });
  Application().Guarded([] { throw EAbort(); });
  Application().Guarded([] { throw 42; });
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
  EXPECT_EQ(boxes.boxes[0].text, "No MCI device open.");
  EXPECT_EQ(boxes.boxes[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes.events, (std::vector<std::string>{"box", "box"}));  // no beep
}

}  // namespace
