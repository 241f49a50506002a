/*
 * Tests the text routines and ShowErrorBox from the standard module. The text routines are checked
 * against a fixed table. ShowErrorBox is checked through a FakeMessageBoxes that records each beep
 * and box in order.
 */
#include <gtest/gtest.h>

#include "engine/Errors.h"
#include "platform/Application.h"
#include "standard/Standard.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

// Each row keeps the printed call beside its result, so a failing row names itself in the test
// output.
struct TextCase {
  const char* call;
  std::string result;
  std::string expected;
};

TEST(TextRoutines, GiveTheDocumentedResults) {
  // The padding rows match TakeRight(RepeatText(pad, width) + text, width). For example,
  // PadLeftText("x", 4, "ab") builds "ababx" and keeps its last 4 characters, "babx". Likewise,
  // ZeroPadNumber(-5, 3) keeps the minus sign as an ordinary character, giving "0-5".
  const TextCase cases[] = {
      {"RepeatText(ab,3)", RepeatText("ab", 3), "ababab"},
      {"RepeatText(ab,0)", RepeatText("ab", 0), ""},
      {"RepeatText(ab,-2)", RepeatText("ab", -2), ""},
      {"RepeatText(,4)", RepeatText("", 4), ""},
      {"TakeRight(abcdef,2)", TakeRight("abcdef", 2), "ef"},
      {"TakeRight(abc,3)", TakeRight("abc", 3), "abc"},
      {"TakeRight(abc,5)", TakeRight("abc", 5), "abc"},
      {"TakeRight(abc,0)", TakeRight("abc", 0), ""},
      {"TakeRight(abc,-1)", TakeRight("abc", -1), ""},
      {"PadLeftText(7,2,0)", PadLeftText("7", 2, "0"), "07"},
      {"PadLeftText(,3,0)", PadLeftText("", 3, "0"), "000"},
      {"PadLeftText(abc,3,*)", PadLeftText("abc", 3, "*"), "abc"},
      {"PadLeftText(12345,3,0)", PadLeftText("12345", 3, "0"), "345"},
      {"PadLeftText(x,4,ab)", PadLeftText("x", 4, "ab"), "babx"},
      {"PadLeftText(x,5,ab)", PadLeftText("x", 5, "ab"), "ababx"},
      {"PadLeftText(ab,6,xyz)", PadLeftText("ab", 6, "xyz"), "zxyzab"},
      {"PadLeftText(x,3,)", PadLeftText("x", 3, ""), "x"},
      {"PadLeftText(abc,0,*)", PadLeftText("abc", 0, "*"), ""},
      {"PadLeftText(abc,-2,*)", PadLeftText("abc", -2, "*"), ""},
      {"ZeroPadNumber(7,2)", ZeroPadNumber(7, 2), "07"},
      {"ZeroPadNumber(0,2)", ZeroPadNumber(0, 2), "00"},
      {"ZeroPadNumber(53,2)", ZeroPadNumber(53, 2), "53"},
      {"ZeroPadNumber(100,2)", ZeroPadNumber(100, 2), "00"},
      {"ZeroPadNumber(123,2)", ZeroPadNumber(123, 2), "23"},
      {"ZeroPadNumber(7,4)", ZeroPadNumber(7, 4), "0007"},
      {"ZeroPadNumber(15,1)", ZeroPadNumber(15, 1), "5"},
      {"ZeroPadNumber(5,0)", ZeroPadNumber(5, 0), ""},
      {"ZeroPadNumber(5,-1)", ZeroPadNumber(5, -1), ""},
      {"ZeroPadNumber(-5,2)", ZeroPadNumber(-5, 2), "-5"},
      {"ZeroPadNumber(-5,3)", ZeroPadNumber(-5, 3), "0-5"},
      {"ZeroPadNumber(-56,2)", ZeroPadNumber(-56, 2), "56"},
      {"ZeroPadNumber(-128,2)", ZeroPadNumber(-128, 2), "28"},
      {"ZeroPadNumber(-100,2)", ZeroPadNumber(-100, 2), "00"},
      {"ZeroPadNumber(INT32_MIN,12)", ZeroPadNumber(INT32_MIN, 12), "0-2147483648"},
  };
  // Every row is checked even after one fails.
  for (const TextCase& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
}

TEST(ShowErrorBox, BeepsThenShowsOneErrorBoxAndReturnsWithTheFlagClear) {
  // Constructing the fake installs it for this test, and its destructor uninstalls it.
  testsupport::FakeMessageBoxes boxes;
  bool after = false;
  ShowErrorBox("line one\rline two", false);
  // Reaching this line shows that ShowErrorBox returned when its flag was false.
  after = true;
  EXPECT_TRUE(after);
  // ASSERT is used because the box checks below index boxes[0].
  ASSERT_EQ(boxes.events, (std::vector<std::string>{"beep", "box"}));
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].text, "line one\rline two");
  EXPECT_EQ(boxes.boxes[0].type, TMsgDlgType::mtError);
}

TEST(ShowErrorBox, WithTheFlagSetAbandonsTheHandlerWithoutASecondBox) {
  testsupport::FakeMessageBoxes boxes;
  bool reachedEnd = false;
  // Guarded runs the lambda. With the flag set, ShowErrorBox does not return, so the lambda's last
  // line is skipped.
  Application().Guarded([&] {
    ShowErrorBox("gone", true);
    reachedEnd = true;
  });
  EXPECT_FALSE(reachedEnd);
  // Exactly one box means leaving the handler did not show a second error box.
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.events, (std::vector<std::string>{"beep", "box"}));
}

}  // namespace
