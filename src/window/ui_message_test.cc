#include "window/ui_message.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(UiMessage, FailuresStayUntilThePlayerActs) {
  messageLine line;
  EXPECT_TRUE(line.offer("Could not reach server.", kWeightStatus));
  EXPECT_TRUE(line.offer("", kWeightStatus));  // the poll replaces its own text
  EXPECT_TRUE(line.offer("Signing in ...", kWeightProgress));
  EXPECT_FALSE(line.offer("", kWeightStatus));  // a poll during the sign-in
  EXPECT_TRUE(line.offer("wrong email or password", kWeightProblem));
  // Neither the poll nor a step text replaces a refusal; a newer failure does.
  EXPECT_FALSE(line.offer("", kWeightStatus));
  EXPECT_FALSE(line.offer("Downloading... 5%", kWeightProgress));
  line.settle();  // a sign-in ending does not release a failure
  EXPECT_FALSE(line.offer("", kWeightStatus));
  EXPECT_EQ(line.text(), "wrong email or password");
  EXPECT_TRUE(line.offer("Enter your email and password.", kWeightProblem));
  line.release();  // the player typed
  EXPECT_TRUE(line.offer("", kWeightStatus));
  // A sign-in's step texts give way to the poll once it ended.
  EXPECT_TRUE(line.offer("Starting the game ...", kWeightProgress));
  line.settle();
  EXPECT_TRUE(line.offer("Could not reach server.", kWeightStatus));
}

TEST(UiMessage, LongPathsAreCutInTheMiddle) {
  const std::string deep = "C:\\Games\\" + std::string(180, 'd') + "\\Vorn\\Vorn.bin";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"client not found at C:\\Games\\Vorn\\Vorn.bin \xe2\x80\x94 put it",
       "client not found at C:\\Games\\Vorn\\Vorn.bin \xe2\x80\x94 put it"},
      {"client not found at " + deep + " \xe2\x80\x94 put it",
       "client not found at C:\\Games\\...\\Vorn.bin \xe2\x80\x94 put it"},
      // The end stays whole, also with punctuation after it.
      {"write /srv/" + std::string(100, 'x') + "/data.pak: disk full", "write /srv/.../data.pak: disk full"},
      {"open " + std::string(60, 'a') + "/" + std::string(50, 'b') + ".dat",
       "open aa.../" + std::string(50, 'b') + ".dat"},
      // Words without a separator and short paths are left alone.
      {std::string(80, 'w') + " a/b\nnext", std::string(80, 'w') + " a/b\nnext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = shortenPaths(c.in);
    EXPECT_EQ(got, c.want);
  }
  // Every cut path fits, whatever its depth, unless its last part alone does not.
  for (size_t depth : {49, 60, 200, 400}) {
    std::string p = "D:\\" + std::string(depth, 'q') + "\\x.bin";
    EXPECT_EQ(shortenPaths(p), "D:\\...\\x.bin");
  }
  // A UTF-8 name is never split.
  EXPECT_EQ(shortenPaths("/\xc3\xa9\xc3\xa9/" + std::string(60, 'z') + "/f"), "/\xc3\xa9\xc3\xa9/.../f");
}

TEST(UiMessage, UpdateFailedText) {
  EXPECT_EQ(updateFailedText("disk full"), "Update failed: disk full. Press LOGIN to play without the update.");
}

}  // namespace
}  // namespace window
