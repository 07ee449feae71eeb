/*
 * Checks the encoders and decoders on byte strings alone, with no connection. Expected bytes are
 * put together by B, Str and Cat rather than by the code under test, so a mistake shared by an
 * encoder and its decoder still shows. Messages here start with the opcode and have no frame
 * length; decoders want the body, so tests that decode an encoded message skip its first two
 * bytes.
 */
#include "launchwire/launchwire.h"

#include <gtest/gtest.h>

#include "launchwire/testpeer.h"
#include "vornwire/reader.h"

namespace launchwire {
namespace {

using vornwire::Bytes;

// `a` is taken by value, so calls can be nested and the arguments stay unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes the count low byte first and does not cut at kMaxString, so a test can build a string
// that must be refused: 1025 bytes start with 01 04.
Bytes Str(const std::string& s) {
  Bytes b = B({static_cast<int>(s.size() & 0xFF), static_cast<int>(s.size() >> 8)});
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// The opcode goes high byte first, unlike the counts and numbers in the bodies.
TEST(Launchwire, StatusRequest) { EXPECT_EQ(EncodeStatusRequest(), B({0x6C, 0x01})); }

TEST(Launchwire, AuthRequestBytes) {
  Bytes want = B({0x6C, 0x03, 0x05, 0x00, 'a', '@', 'b', '.', 'c', 0x00, 0x00, 0x03, 0x00, 'p', 'w', 'd'});
  EXPECT_EQ(EncodeAuthRequest("a@b.c", "", "pwd"), want);
}

TEST(Launchwire, LongStringsAreCut) {
  std::string email(2000, 'e');
  std::string password(1024, 'p');
  // Two fields lie above the limit and are cut to 1024 bytes; the password lies exactly on it and
  // must pass whole.
  Bytes m = EncodeAuthRequest(email, std::string(1500, 'a'), password);
  Bytes want = Cat(Cat(Cat(B({0x6C, 0x03}), Str(std::string(1024, 'e'))), Str(std::string(1024, 'a'))), Str(password));
  EXPECT_EQ(m, want);
  // 2 length bytes, 2 of opcode and three strings of 2 + 1024 bytes make 3082, which fits in
  // kMaxFrame.
  EXPECT_EQ(m.size() + 2, 3082u) << "the largest request frame";
}

TEST(Launchwire, PasswordBytesUnchanged) {
  // The length 8 is given because the text contains a zero byte; without it the string would end
  // after six bytes. The %s would show if the password were ever used as a format.
  std::string pw = std::string("\xC3\xA9 %s\t\0x", 8);
  std::string email, account, password;
  Bytes m = EncodeAuthRequest("", "Name", pw);
  ASSERT_FALSE(DecodeAuthRequest(vornwire::ByteView(m).subspan(2), &email, &account, &password));
  EXPECT_EQ(email, "");
  EXPECT_EQ(account, "Name");
  EXPECT_EQ(password, pw);
}

// OK is 1 and Protocol 7, then come five strings and the numbers 2A 00 for 42 and 00 01 for 256.
// Only the game text varies, which lets a test place a string at or over the limit.
Bytes statusBody(const std::string& game) {
  return Cat(
      Cat(Cat(Cat(Cat(Cat(B({0x01, 0x07, 0x00}), Str(game)), Str("Name")), Str("1.2.3")), Str("abc")), Str("2026")),
      B({0x2A, 0x00, 0x00, 0x01}));
}

TEST(Launchwire, DecodeStatusReply) {
  Status s;
  ASSERT_FALSE(DecodeStatusReply(statusBody("3569"), &s));
  EXPECT_TRUE(s.OK);
  EXPECT_EQ(s.Protocol, 7);
  EXPECT_EQ(s.Game, "3569");
  EXPECT_EQ(s.DisplayName, "Name");
  EXPECT_EQ(s.Version, "1.2.3");
  EXPECT_EQ(s.Commit, "abc");
  EXPECT_EQ(s.BuildTime, "2026");
  EXPECT_EQ(s.Players, 42);
  // 256 reveals a wrong byte order, since 00 01 read high byte first would be 1.
  EXPECT_EQ(s.MaxSessions, 256);

  // The encoder of the server side gives back the same record.
  Bytes again = EncodeStatusReply(s);
  EXPECT_EQ(Bytes(again.begin() + 2, again.end()), statusBody("3569"));
}

TEST(Launchwire, DecodeErrors) {
  Bytes full = statusBody("3569");
  Bytes notReady = full;
  // A server that is not ready still sends a well-formed reply, so OK being false must not count
  // as a decoding error.
  notReady[0] = 0;
  Bytes okTwo = full;
  okTwo[0] = 2;
  struct Case {
    const char* name;
    bool auth;
    Bytes body;
    std::string err;
  };
  // The cut bodies are chosen by the field they break. Dropping four bytes removes both numbers,
  // so players fails; dropping one leaves players whole and max sessions with half its bytes. An
  // overlong count with no text behind it must report the limit, not the short buffer.
  Case cases[] = {
      {"status ok", false, full, ""},
      {"status not ready decodes", false, notReady, ""},
      {"status ok byte 2", false, okTwo, ""},
      {"status trailing bytes", false, Cat(full, B({1, 2, 3})), ""},
      {"status string of 1024", false, statusBody(std::string(1024, 'g')), ""},
      {"status empty", false, {}, "launchwire: malformed message body: ok: vornwire: buffer too short"},
      {"status no protocol", false, B({1, 7}),
       "launchwire: malformed message body: protocol: vornwire: buffer too short"},
      {"status ends after protocol", false, B({1, 7, 0}),
       "launchwire: malformed message body: string length: vornwire: buffer too short"},
      {"status string of 1025", false, statusBody(std::string(1025, 'g')),
       "launchwire: malformed message body: string of 1025 bytes exceeds 1024"},
      {"status string cut", false, B({1, 7, 0, 5, 0, 'a', 'b'}),
       "launchwire: malformed message body: string of 5 bytes: vornwire: buffer too short"},
      {"status no players", false, Bytes(full.begin(), full.end() - 4),
       "launchwire: malformed message body: players: vornwire: buffer too short"},
      {"status no max sessions", false, Bytes(full.begin(), full.end() - 1),
       "launchwire: malformed message body: max sessions: vornwire: buffer too short"},
      {"auth ok", true, Cat(Cat(B({1, 0x39, 0x30, 0, 0}), Str("label")), Str("")), ""},
      {"auth empty", true, {}, "launchwire: malformed message body: ok: vornwire: buffer too short"},
      {"auth short id", true, B({1, 0x39, 0x30, 0}),
       "launchwire: malformed message body: account id: vornwire: buffer too short"},
      {"auth five bytes", true, B({1, 0x39, 0x30, 0, 0}),
       "launchwire: malformed message body: string length: vornwire: buffer too short"},
      {"auth no reason", true, Cat(B({1, 0x39, 0x30, 0, 0}), Str("label")),
       "launchwire: malformed message body: string length: vornwire: buffer too short"},
      {"auth reason too long", true, Cat(Cat(B({0, 0, 0, 0, 0}), Str("")), B({0x01, 0x04})),
       "launchwire: malformed message body: string of 1025 bytes exceeds 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Error err;
    if (c.auth) {
      AuthReply a;
      err = DecodeAuthReply(c.body, &a);
    } else {
      Status s;
      err = DecodeStatusReply(c.body, &s);
    }
    EXPECT_EQ(err.message(), c.err);
    // An empty text stands for success, where there is no cause to match.
    if (!c.err.empty()) {
      EXPECT_TRUE(err.Is(ErrMalformedBody));
    }
  }
}

TEST(Launchwire, FailedDecodeKeepsEarlierFields) {
  Status s;
  // The body breaks off after a count of 9 with no text behind it, so DisplayName fails once OK,
  // Protocol and Game are already stored.
  EXPECT_TRUE(DecodeStatusReply(B({0, 9, 0, 2, 0, 'g', 'x', 9, 0}), &s));
  EXPECT_FALSE(s.OK);
  EXPECT_EQ(s.Protocol, 9);
  EXPECT_EQ(s.Game, "gx");
}

TEST(Launchwire, AuthReplyRoundTrip) {
  // The id has its top bit set and four different bytes, so sign or byte order mistakes show.
  // Label and reason differ, so a swap would too.
  AuthReply a{true, 0xDEADBEEF, "lab", "why"};
  Bytes m = EncodeAuthReply(a);
  AuthReply got;
  ASSERT_FALSE(DecodeAuthReply(vornwire::ByteView(m).subspan(2), &got));
  EXPECT_TRUE(got.OK);
  EXPECT_EQ(got.AccountID, 0xDEADBEEFu);
  EXPECT_EQ(got.Label, "lab");
  EXPECT_EQ(got.Reason, "why");
}

}  // namespace
}  // namespace launchwire
