// The four hand-off layouts, byte for byte, through the editions' writers;
// and the client-side reader against every writer. That the registry names
// these writers and sizes is checked beside the registry.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "defaultset/decode.h"
#include "defaultset/ep347/ep347.h"
#include "defaultset/ep348/ep348.h"
#include "defaultset/ep3569/ep3569.h"
#include "defaultset/handoff.h"
#include "defaultset/layout.h"
#include "defaultset/lumen6/lumen6.h"
#include "defaultset/masks.h"
#include "edition/edition.h"
#include "support/fs.h"
#include "support/test_util.h"

namespace defaultset {
namespace {

// Pairs an edition's write function with the file size it promises, so that written can check the
// size on every call.
struct Writer {
  edition::HandoffWriter WriteHandoff;
  size_t HandoffSize;
};

// An unknown id is recorded as a test failure and then handled as 3569, because the function still
// has to return something.
Writer writerFor(std::string_view id) {
  if (id == "lumen6") return {lumen6::Write, lumen6::Size};
  if (id == "347") return {ep347::Write, ep347::Size};
  if (id == "348") return {ep348::Write, ep348::Size};
  EXPECT_EQ(id, "3569");
  return {ep3569::Write, ep3569::Size};
}

const char* const kEditions[] = {"lumen6", "347", "348", "3569"};

// Baseline record that the tests change one field at a time. ClientDir stays unset: written, or
// the test itself, must fill it in before a writer runs.
edition::Handoff sample() {
  edition::Handoff h;
  h.Host = "10.0.0.5";
  // The first octet sits in the low byte: 0x0A is 10 and the top byte 0x05 is 5.
  h.HostIPv4 = 0x0500000A;  // 10.0.0.5
  h.GamePort = 27800;
  h.AccountID = 0x01020304;
  h.Label = "tester";
  h.MasterKey = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  h.WorldID = 9;
  h.Personal = true;
  h.Nation = -1;
  return h;
}

// The file the edition's registered writer leaves in a fresh client folder.
std::string written(const char* id, edition::Handoff h) {
  support::TempDir dir;
  // The hand-off came in by value, so the caller's copy keeps its own ClientDir.
  h.ClientDir = dir.path();
  Writer g = writerFor(id);
  if (support::Error e = g.WriteHandoff(h)) {
    // Records the failure without ending the test; the caller goes on with an empty string.
    ADD_FAILURE() << id << ": " << e.message();
    return "";
  }
  std::string data = dir.Read("System/DefaultSet.tmp");
  EXPECT_EQ(data.size(), g.HandoffSize) << id;
  return data;
}

uint32_t u32(const std::string& b, size_t off) { return getU32(b, off); }
uint16_t u16(const std::string& b, size_t off) { return getU16(b, off); }

TEST(Layouts, FieldsAtTheirOffsets) {
  for (const char* id : kEditions) {
    SCOPED_TRACE(id);
    edition::Handoff h = sample();
    std::string b = written(id, h);
    // Ends the test before the reads below could run past a short file. Their offsets are written
    // as plain numbers, so a moved constant in layout.h cannot shift the expectation along with
    // the code.
    ASSERT_GE(b.size(), headSize);
    // The address keeps its dotted order once the mask is off.
    uint32_t addr = u32(b, 0) ^ maskAddr;
    // Taking the bytes from the low end up gives 0A 00 00 05. The explicit length 4 is needed
    // because the literal holds zero bytes.
    EXPECT_EQ(std::string({char(addr), char(addr >> 8), char(addr >> 16), char(addr >> 24)}),
              std::string("\x0A\x00\x00\x05", 4));
    EXPECT_EQ(u16(b, 4) ^ maskPort, 27800);
    EXPECT_EQ(b.substr(6, 13), std::string("tester\0\0\0\0\0\0\0", 13));
    EXPECT_EQ(u32(b, 19) ^ maskAccount, 0x01020304u);
    EXPECT_EQ(u32(b, 23) ^ maskKey0, 0x11111111u);
    EXPECT_EQ(u32(b, 27) ^ maskKey1, 0x22222222u);
    EXPECT_EQ(u32(b, 31) ^ maskKey2, 0x33333333u);
    EXPECT_EQ(u32(b, 35) ^ maskKey3, 0x44444444u);
    EXPECT_EQ(u16(b, 39) ^ maskWorld, 9);
    EXPECT_EQ(u32(b, 41) ^ maskPersonal, 0x01020304u);
  }
}

// The common part is 45 bytes. 348 adds a 4-byte extra value, giving 49; 3569 adds a 4-byte zero
// and a 2-byte nation after that, giving 55.
TEST(Layouts, Sizes) {
  EXPECT_EQ(written("lumen6", sample()).size(), 45u);
  EXPECT_EQ(written("347", sample()).size(), 45u);
  EXPECT_EQ(written("348", sample()).size(), 49u);
  EXPECT_EQ(written("3569", sample()).size(), 55u);
}

// The field has 13 bytes. In 3569 the last one stays zero, so at most 12 bytes of label survive;
// the other editions may use all 13 and then store no ending zero.
TEST(Layouts, LabelLimits) {
  struct Case {
    std::string label;
    std::string field13;    // lumen6, 347, 348
    std::string field3569;  // 3569
  } cases[] = {
      {"abc", std::string("abc\0\0\0\0\0\0\0\0\0\0", 13), std::string("abc\0\0\0\0\0\0\0\0\0\0", 13)},
      {"twelve-bytes", std::string("twelve-bytes\0", 13), std::string("twelve-bytes\0", 13)},
      // Given straight to a writer, 13 bytes fill the field except in 3569.
      {"thirteen-byte", "thirteen-byte", std::string("thirteen-byt\0", 13)},
      {"a-label-of-twenty-by", "a-label-of-tw", std::string("a-label-of-t\0", 13)},
      {"", std::string(13, '\0'), std::string(13, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    edition::Handoff h = sample();
    h.Label = c.label;
    for (const char* id : {"lumen6", "347", "348"}) {
      SCOPED_TRACE(id);
      std::string b = written(id, h);
      EXPECT_EQ(b.substr(6, 13), c.field13);
      // The label field ends at 6 + 13 = 19, exactly where the account id starts, so one byte too
      // many would damage the id.
      EXPECT_EQ(u32(b, 19) ^ maskAccount, h.AccountID) << "the label ran into the account id";
    }
    std::string b = written("3569", h);
    EXPECT_EQ(b.substr(6, 13), c.field3569);
  }
}

// Compares whole files, so any difference shows. The three records cover both check rules, a full
// and an empty label, the extreme account ids, and a nation that neither layout stores.
TEST(Layouts, Lumen6And347AreTheSame) {
  edition::Handoff a = sample();
  edition::Handoff b = sample();
  b.Personal = false;
  b.Label = "thirteen-byte";
  b.AccountID = 0xFFFFFFFF;
  edition::Handoff c = sample();
  c.AccountID = 0;
  c.Label = "";
  c.Nation = 5;
  for (const auto& h : {a, b, c}) {
    SCOPED_TRACE(h.Label);
    EXPECT_EQ(written("lumen6", h), written("347", h));
  }
}

// Worked for account 7: with Personal on, every edition stores 7 ^ maskPersonal. With it off, 3569
// stores 6 ^ maskPersonal and the others 7 ^ maskOther. The extreme ids show that flipping the
// lowest bit never carries into other bits.
TEST(Layouts, PersonalCheck) {
  for (uint32_t account : {0u, 1u, 7u, 0x01020304u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(account);
    edition::Handoff h = sample();
    h.AccountID = account;
    for (const char* id : kEditions) {
      SCOPED_TRACE(id);
      h.Personal = true;
      EXPECT_EQ(u32(written(id, h), 41), account ^ maskPersonal);
      h.Personal = false;
      uint32_t want = std::string(id) == "3569" ? (account ^ 1u) ^ maskPersonal : account ^ maskOther;
      EXPECT_EQ(u32(written(id, h), 41), want);
    }
  }
}

TEST(Layouts, ConstantTails) {
  // Run with Personal on and off to show that the tail does not depend on it.
  for (bool personal : {true, false}) {
    edition::Handoff h = sample();
    h.Personal = personal;
    std::string b348 = written("348", h);
    std::string b3569 = written("3569", h);
    // The mask's own bytes: the extra value is always 0.
    std::string mask(4, '\0');
    putU32(&mask, 0, maskPersonal);
    EXPECT_EQ(b348.substr(45, 4), mask);
    EXPECT_EQ(b3569.substr(45, 4), mask);
    // Bytes 49 to 52 are stored without a mask, so zero appears as plain zero bytes.
    EXPECT_EQ(b3569.substr(49, 4), std::string(4, '\0'));
  }
}

TEST(Layouts, Nation) {
  struct Case {
    int64_t nation;
    uint16_t want;
  } cases[] = {{-1, 3}, {-70000, 3}, {0, 3}, {65536, 3}, {5, 5}, {65535, 65535}, {65536 + 5, 5}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nation);
    edition::Handoff h = sample();
    h.Nation = c.nation;
    EXPECT_EQ(u16(written("3569", h), 53), c.want ^ maskNation);
    // nation3569 alone returns 0 for 0 and 65536. The change from 0 to 3 happens later, which is
    // why this expectation differs from the one above.
    EXPECT_EQ(nation3569(c.nation), c.nation < 0 ? 3 : static_cast<uint16_t>(c.nation & 0xFFFF));
    // No other edition carries it.
    edition::Handoff other = sample();
    // The two records differ only in Nation, so equal files prove that 348 ignores it.
    EXPECT_EQ(written("348", h), written("348", other));
  }
  // Marshal turns a 0 it is given into the default region itself.
  ep3569::Data d;
  d.Nation = 0;
  EXPECT_EQ(u16(d.Marshal(), 53), 3 ^ maskNation);
}

TEST(Layouts, MarshalIsTheWritersEncoding) {
  edition::Handoff h = sample();
  // Positional initialisation: the values must stay in the field order of Data.
  lumen6::Data d{h.HostIPv4, h.GamePort, h.Label, h.AccountID, h.MasterKey, h.WorldID, h.Personal};
  EXPECT_EQ(d.Marshal(), written("lumen6", h));
  EXPECT_EQ(d.Marshal().size(), lumen6::Size);
}

// What the client stub reports is what the launcher meant, for every edition.
TEST(Decode, ReadsWhatEachWriterWrote) {
  // Rows are built by changing h and pushing a copy, so a field not assigned again carries over:
  // the last row keeps the address, port, key and world id of the row before it.
  std::vector<edition::Handoff> table;
  table.push_back(sample());
  edition::Handoff h = sample();
  h.HostIPv4 = 0x0100007F;  // 127.0.0.1
  h.GamePort = 0;
  h.AccountID = 0;
  h.Label = "acc";
  h.MasterKey = {0, 0, 0, 0};
  h.WorldID = 0;
  h.Personal = false;
  h.Nation = 0;
  table.push_back(h);
  h.HostIPv4 = 0xFFFFFFFF;
  h.GamePort = 65535;
  h.AccountID = 0xFFFFFFFF;
  // Twelve bytes is the longest label that all four editions give back unchanged; a thirteenth
  // would be lost in 3569.
  h.Label = "player-twelv";
  h.MasterKey = {0xFFFFFFFF, 0xDEADBEEF, 0x00000001, 0x80000000};
  h.WorldID = 65535;
  h.Personal = true;
  h.Nation = 65535;
  table.push_back(h);
  // With Personal off, 3569 stores this id with its lowest bit flipped, so the unmasked check
  // field reads 0xFFFFFFFF.
  h.AccountID = 0xFFFFFFFE;
  h.Personal = false;
  h.Label = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // six e-acute, 12 bytes
  h.Nation = 42;
  table.push_back(h);

  for (size_t i = 0; i < table.size(); ++i) {
    const edition::Handoff& in = table[i];
    SCOPED_TRACE(i);
    for (const char* id : kEditions) {
      SCOPED_TRACE(id);
      std::string err;
      Decoded d;
      ASSERT_TRUE(Decode(written(id, in), &d, &err)) << err;
      std::string want = id;
      // Both editions write 45 bytes, so the reader cannot tell them apart and reports one shared
      // name.
      EXPECT_EQ(d.Edition, want == "lumen6" || want == "347" ? "lumen6/347" : want);
      EXPECT_EQ(d.Addr, in.HostIPv4);
      EXPECT_EQ(d.Port, in.GamePort);
      EXPECT_EQ(d.Label, in.Label);
      EXPECT_EQ(d.AccountID, in.AccountID);
      EXPECT_EQ(d.MasterKey, in.MasterKey);
      EXPECT_EQ(d.WorldID, in.WorldID);
      EXPECT_TRUE(d.PersonalValid);
      EXPECT_EQ(d.Personal, in.Personal);
      EXPECT_EQ(d.HasExtra, want == "348" || want == "3569");
      EXPECT_EQ(d.Extra, 0u);
      EXPECT_EQ(d.HasNation, want == "3569");
      if (d.HasNation) {
        EXPECT_EQ(d.Zero, 0u);
        // The reader returns what was stored, so a nation of 0 comes back as 3.
        EXPECT_EQ(d.Nation, nation3569(in.Nation) == 0 ? 3 : nation3569(in.Nation));
      }
    }
  }
}

TEST(Decode, TextForms) {
  EXPECT_EQ(DottedIPv4(0x0500000A), "10.0.0.5");
  EXPECT_EQ(KeyHex({1, 0, 0, 0xABCDEF01}),
            "0000000100000000"
            "00000000abcdef01");
  std::string err;
  Decoded d;
  EXPECT_FALSE(Decode(std::string(44, '\0'), &d, &err));
  EXPECT_NE(err.find("44 bytes"), std::string::npos);
  // A check field that matches neither rule is reported, not taken for "off".
  std::string b = written("348", sample());
  // Changes one bit in the lowest byte of the check field, which starts at offset 41. Decode still
  // returns true, since a bad check is reported through PersonalValid and not as an error.
  b[41] ^= 0x40;
  ASSERT_TRUE(Decode(b, &d, &err));
  EXPECT_FALSE(d.PersonalValid);
}

TEST(WriteHandoffBlob, WrongSizeTouchesNothing) {
  support::TempDir dir;
  edition::Handoff h = sample();
  h.ClientDir = support::JoinPath(dir.path(), "client");
  support::Error e = writeHandoffBlob(handoffRelPath, 45, std::string(44, 'x'), h);
  EXPECT_EQ(e.message(), "handoff is 44 bytes, want 45");
  // The client folder did not exist beforehand, so its absence shows that the size is checked
  // before any folder is made.
  EXPECT_TRUE(support::StatPath(h.ClientDir).Is(support::ErrNotExist));
}

TEST(WriteHandoffBlob, CreatesFoldersAndReplacesWhole) {
  support::TempDir dir;
  edition::Handoff h = sample();
  // Neither the client folder nor its System folder exists yet.
  h.ClientDir = support::JoinPath(dir.path(), "no/such/client");
  // An error converts to true, so ASSERT_FALSE means the write succeeded.
  ASSERT_FALSE(writerFor("3569").WriteHandoff(h));
  EXPECT_EQ(dir.Read("no/such/client/System/DefaultSet.tmp").size(), 55u);

  // A longer file left from elsewhere is replaced by exactly the edition's bytes.
  h.ClientDir = dir.path();
  // Writing 45 bytes over these 100 without cutting the file would leave 55 bytes of 'z' at the
  // end, which the comparison below would catch.
  dir.Write("System/DefaultSet.tmp", std::string(100, 'z'));
  ASSERT_FALSE(writerFor("lumen6").WriteHandoff(h));
  lumen6::Data d{h.HostIPv4, h.GamePort, h.Label, h.AccountID, h.MasterKey, h.WorldID, h.Personal};
  EXPECT_EQ(dir.Read("System/DefaultSet.tmp"), d.Marshal());
}

TEST(WriteHandoffBlob, Failures) {
  edition::Handoff h = sample();
  {
    SCOPED_TRACE("System is a file");
    support::TempDir dir;
    // A plain file with the folder's name makes creating the folder fail.
    dir.Write("System", "not a folder");
    h.ClientDir = dir.path();
    support::Error e = writerFor("3569").WriteHandoff(h);
    // Only the start of the message is compared, so the test does not depend on the wording of the
    // cause after it.
    EXPECT_EQ(e.message().rfind("create System dir: ", 0), 0u) << e.message();
  }
  {
    SCOPED_TRACE("a folder in the way");
    support::TempDir dir;
    // Writing a file below this path turns DefaultSet.tmp into a folder, which the writer can
    // neither replace nor empty; the last check confirms that its content survived.
    dir.Write("System/DefaultSet.tmp/keep", "x");
    h.ClientDir = dir.path();
    support::Error e = writerFor("348").WriteHandoff(h);
    EXPECT_EQ(e.message().rfind("write DefaultSet.tmp: ", 0), 0u) << e.message();
    EXPECT_EQ(dir.Read("System/DefaultSet.tmp/keep"), "x");
  }
}

}  // namespace
}  // namespace defaultset
