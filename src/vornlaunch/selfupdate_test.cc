/*
 * Checks the two tests behind a self-update: whether the first bytes of a file are a program for
 * this kind of machine, and whether a site may supply one. The pe and elf helpers build just
 * enough of a header for the format checks, so no real executable is needed.
 */
#include "vornlaunch/selfupdate.h"

#include <gtest/gtest.h>

#include <string>

namespace vornlaunch {
namespace {

// The start of a PE image: "MZ", the offset of its header at 0x3c, "PE\0\0" and the machine.
std::string pe(uint16_t machine, uint32_t at = 0x80) {
  std::string b(0x200, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The offset is stored low byte first: 0x80 becomes 80 00 00 00.
  for (int i = 0; i < 4; ++i) b[0x3c + i] = static_cast<char>(at >> (8 * i));
  // An offset beyond the 512 bytes, such as 0x7fffffff, is stored without a header, giving the
  // case where the reader must not follow it.
  if (at + 6 <= b.size()) {
    // The explicit length keeps the two zero bytes, which a plain C string would drop.
    b.replace(at, 4, std::string("PE\0\0", 4));
    b[at + 4] = static_cast<char>(machine & 0xff);
    b[at + 5] = static_cast<char>(machine >> 8);
  }
  return b;
}

// The start of an ELF file: class, byte order, type and machine.
std::string elf(char cls, char order, uint16_t type, uint16_t machine) {
  std::string b(64, '\0');
  // The literal is split because "E" is a hex digit and would otherwise join the \x7f escape.
  b.replace(0, 4,
            "\x7f"
            "ELF");
  b[4] = cls;
  b[5] = order;
  // Only the low byte is written, which is enough for the types used here: 1 object file, 2
  // executable, 3 shared or position-independent.
  b[16] = static_cast<char>(type);
  b[18] = static_cast<char>(machine & 0xff);
  b[19] = static_cast<char>(machine >> 8);
  return b;
}

TEST(SelfUpdate, ProgramFormats) {
  struct Case {
    const char* what;
    std::string head;
    bool pe, elf;
  } cases[] = {
      {"PE AMD64", pe(0x8664), true, false},
      {"PE i386", pe(0x14c), false, false},
      {"PE ARM64", pe(0xaa64), false, false},
      {"PE header beyond the bytes read", pe(0x8664, 0x7fffffff), false, false},
      {"MZ only", "MZ", false, false},
      {"ELF x86-64 executable", elf(2, 1, 2, 62), false, true},
      {"ELF x86-64 position-independent", elf(2, 1, 3, 62), false, true},
      {"ELF x86-64 object file", elf(2, 1, 1, 62), false, false},
      {"ELF 32-bit", elf(1, 1, 2, 3), false, false},
      {"ELF AArch64", elf(2, 1, 3, 183), false, false},
      {"a shell script", "#!/bin/sh\nrm -rf ~\n", false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both checks see every sample, so neither may accept the other's format.
    EXPECT_EQ(isPEAmd64(c.head), c.pe);
    EXPECT_EQ(isELFx8664(c.head), c.elf);
  }
}

TEST(SelfUpdate, SitesAProgramMayComeFrom) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://play.example.org", true},
      {"HTTPS://play.example.org:8443/vorn", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.3.4.5", true},
      {"http://[::1]:8080", true},
      {"http://play.example.org", false},
      {"http://localhost:8080", false},  // a name can be made to point anywhere
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example.org", false},
      {"http://127.0.0", false},
      {"http://127.0.0.256", false},
      {"http://10.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(launcherSiteAllowed(c.url), c.allowed);
  }
}

}  // namespace
}  // namespace vornlaunch
