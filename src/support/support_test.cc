// Tests of the small shared pieces: errors, formatting, text, paths, lines, deadlines.
#include <gtest/gtest.h>

#include <thread>

#include "support/context.h"
#include "support/error.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/linereader.h"
#include "support/strings.h"

namespace support {
namespace {

TEST(Error, IdentityThroughTheCauseChain) {
  const Error sentinel = Error::New("boom");
  // %w puts the argument's text in the message and also keeps it as the cause, so Is must follow
  // two links to reach the sentinel.
  Error wrapped = Errorf("layer two: %w", Errorf("layer one: %w", sentinel));
  EXPECT_EQ(wrapped.message(), "layer two: layer one: boom");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(Error::New("boom")));  // same text, other value
  // %v copies only the text, which leaves no link to follow.
  EXPECT_FALSE(Errorf("no cause: %v", sentinel).Is(sentinel));
  EXPECT_TRUE(Error().ok());
  EXPECT_EQ(Errorf("%w: extra", sentinel).cause(), sentinel);
}

TEST(Format, Verbs) {
  // The second row prints the largest unsigned 64-bit value; passed through a signed type it would
  // show as -1.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s:%d", "h", 27781), "h:27781"},
      {Sprintf("%d %d", -5, uint64_t{18446744073709551615u}), "-5 18446744073709551615"},
      {Sprintf("6C/%02X", 5), "6C/05"},
      {Sprintf("%016x", uint64_t{0xabc}), "0000000000000abc"},
      {Sprintf("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Sprintf("%q", "ü"), "\"ü\""},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", Error::New("e")), "e"},
      {Sprintf("%d%%", 7), "7%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Strings, TrimLowerAndNumbers) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space; both go, while the space
  // between x and y stays.
  EXPECT_EQ(TrimSpace("\xC2\xA0 x y\t\r\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is not white space
  EXPECT_EQ(ToLower("ÀÉÎ ΣΑ Ǆ \xFF"), "àéî σα ǆ \xFF");
  EXPECT_EQ(ParseInt64("+12"), 12);
  // The magnitude 2^63 is allowed only with a minus sign; the next line expects the same digits to
  // fail without it.
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInt64("12kb"), std::nullopt);
  EXPECT_EQ(ParseInt64(" 1"), std::nullopt);
  EXPECT_EQ(ParseUint64("+1"), std::nullopt);
}

TEST(Strings, EscapeControls) {
  // The NUL row passes its length, 5, because a string built from the bare literal would stop at
  // the NUL.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Vorn Dev Server 1.4.2 (C:\\Games\\Vorn)", "Vorn Dev Server 1.4.2 (C:\\Games\\Vorn)"},
      {"Wüste 砂漠 😀 \xEF\xBF\xBD \xC2\xA0", "Wüste 砂漠 😀 \xEF\xBF\xBD \xC2\xA0"},  // printable UTF-8, U+FFFD too
      {"\x1b[2J\x1b[1;1Hok", "\\x1b[2J\\x1b[1;1Hok"},
      {"a\nb\rc\td\a\b\x7f", "a\\nb\\rc\\td\\x07\\x08\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xC2\x9B"
       "31m \xC2\x80 \xC2\x9F",
       "\\u009b31m \\u0080 \\u009f"},  // C1 controls
      {"\x9B"
       "31m \xFF \xC0\xAF \xED\xA0\x80",
       "\\x9b31m \\xff \\xc0\\xaf \\xed\\xa0\\x80"},  // not UTF-8
      {"cut \xE2\x82", "cut \\xe2\\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

TEST(Strings, Base64AndUtf16RoundTrip) {
  // 1000 bytes leave a remainder of 1 after 333 full groups, so the long text ends in padding too.
  for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("\0\xff\x10", 3), std::string(1000, 'x')}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  // Seven characters: the missing "=" alone makes the text invalid.
  EXPECT_FALSE(Base64Decode("aGVsbG8").has_value());
  // The length is right here, so the refusal comes from "$", which is outside the alphabet.
  EXPECT_FALSE(Base64Decode("a$==").has_value());
  std::string text = "a€😀";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16(text).size(), 4u);
}

TEST(Path, CleanJoinAndAbsolute) {
  const bool win = kPathSeparator == '\\';
  // Expected paths are written with "/" and turned into the platform's form, so one set of checks
  // serves both.
  auto P = [&](std::string s) {
    if (win)
      for (char& c : s)
        if (c == '/') c = '\\';
    return s;
  };
  EXPECT_EQ(JoinPath("/games/vorn/bin", "../client"), P("/games/vorn/client"));
  EXPECT_EQ(CleanPath("a//b/./c/.."), P("a/b"));
  EXPECT_EQ(CleanPath(""), ".");
  // A leading ".." has no folder to cancel and must stay.
  EXPECT_EQ(CleanPath("../x"), P("../x"));
  EXPECT_TRUE(IsWindowsAbsPath("D:\\Games\\Client"));
  EXPECT_TRUE(IsWindowsAbsPath("\\\\server\\share"));
  // A drive letter without a backslash is relative to that drive's current folder.
  EXPECT_FALSE(IsWindowsAbsPath("D:relative"));
  EXPECT_FALSE(IsWindowsAbsPath("..\\client"));
  if (win) {
    // The second ".." would climb above the drive's root and is dropped.
    EXPECT_EQ(CleanPath("C:\\a\\..\\..\\b"), "C:\\b");
  }
  // The "/" form is the same on every platform.
  EXPECT_EQ(CleanSlashPath(""), ".");
  EXPECT_EQ(CleanSlashPath("./a//b/"), "a/b");
  // The first ".." cancels "a"; the second has nothing left to cancel and stays. In a rooted path,
  // as in the next check, it disappears.
  EXPECT_EQ(CleanSlashPath("a/../../b"), "../b");
  EXPECT_EQ(CleanSlashPath("/../a"), "/a");
  EXPECT_EQ(CleanSlashPath("a/.."), ".");
}

TEST(LineReader, LinesEndsAndLimits) {
  // Copies each line into a string, so the result does not depend on the reader, which ends with
  // this call. The error is taken after the loop, since Next returns false both at the end and on
  // failure.
  auto all = [](std::string data, size_t max, Error* err) {
    LineReader r(ReadFromString(data), max);
    std::vector<std::string> lines;
    std::string_view l;
    while (r.Next(&l)) lines.emplace_back(l);
    *err = r.err();
    return lines;
  };
  Error err;
  // Both line ends are stripped, the empty line is kept, and the last line counts without a line
  // end.
  EXPECT_EQ(all("a\r\nb\n\nc", 16, &err), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_FALSE(err);
  // The limit counts the line end: 15 bytes and "\n" fit in 16, 16 bytes do not.
  EXPECT_EQ(all(std::string(15, 'x') + "\nok", 16, &err).size(), 2u);
  EXPECT_FALSE(err);
  // The second line takes 17 bytes with its "\n". Reading stops there: the line before it is
  // delivered, "last" is not.
  auto partial = all("first\n" + std::string(16, 'x') + "\nlast\n", 16, &err);
  EXPECT_EQ(partial, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(err.Is(ErrLineTooLong));
}

TEST(Context, DeadlinesAndCancellation) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  Context parent = bg.WithCancel();
  Context child = parent.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  // Cancels from another thread; join ensures the call has finished before the child is checked.
  std::thread([&] { parent.Cancel(); }).join();
  EXPECT_TRUE(child.Err().Is(ErrCanceled));
  // Cancelling reaches children but not the context above.
  EXPECT_FALSE(bg.Done());

  // A negative timeout puts the deadline in the past, so expiry is tested without sleeping.
  Context past = bg.WithTimeout(std::chrono::milliseconds(-1));
  EXPECT_TRUE(past.Err().Is(ErrDeadlineExceeded));
  // Time already overrun counts as zero, never as a negative duration.
  EXPECT_EQ(past.Remaining(std::chrono::seconds(5)), Clock::duration::zero());
  // A child cannot outlive its parent's deadline.
  Context soon = bg.WithTimeout(std::chrono::seconds(1));
  EXPECT_LE(soon.WithTimeout(std::chrono::hours(1)).Remaining(std::chrono::hours(2)), std::chrono::seconds(1));
}

}  // namespace
}  // namespace support
