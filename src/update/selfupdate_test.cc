/*
 * Builds small PE and ELF headers in memory and hands each one to both format checks, then runs a
 * table of site addresses through launcherSiteAllowed. The builders start from zeroed bytes and
 * fill in few fields beyond those the checks read, so a case turns on the field it changes. Values
 * are stored low byte first, the order in which the checks read them back. No file is written and
 * no site is contacted.
 */
#include "update/selfupdate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace update {
namespace {

// Low byte first: 0x8664 is stored as 0x64, then 0x86. It overwrites in place, so the string must
// already reach past at + 1.
void put16(std::string* b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}
void put32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

// How a PE image describes itself.
struct peImage {
  // The defaults together describe a program isPEAmd64 accepts; a case changes only what it is
  // about.
  uint16_t machine = 0x8664;
  uint32_t at = 0x80;               // offset of "PE\0\0", at 0x3c
  uint16_t characteristics = 0x22;  // an executable image, large-address aware
  uint16_t subsystem = 2;           // the GUI
  bool certificates = false;        // an Authenticode certificate table in its data directories
};

// The start of a PE32+ image.
std::string pe(const peImage& img) {
  std::string b(0x200, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(&b, 0x3c, img.at);
  const size_t at = img.at;
  // With the default offset, 128 + 176 = 304 fits into the 512 bytes. An offset such as 0x7fffffff
  // does not, so only the pointer at 0x3c is written and the check has to notice that it leads
  // outside.
  if (at + 24 + 152 <= b.size()) {
    b.replace(at, 4, std::string("PE\0\0", 4));
    put16(&b, at + 4, img.machine);
    put16(&b, at + 22, img.characteristics);
    put16(&b, at + 24, 0x20b);
    put16(&b, at + 24 + 68, img.subsystem);
    // Entry 4 of the data directories: they start 112 bytes into a PE32+ optional header, 8 bytes
    // each, and 112 + 32 = 144. The offset stored lies beyond this image, which must not matter to
    // the check.
    if (img.certificates) {
      put32(&b, at + 24 + 144, 0x10000);  // where the table starts in the file
      put32(&b, at + 24 + 148, 0x800);
    }
  }
  return b;
}

std::string pe(uint16_t machine) {
  peImage img;
  img.machine = machine;
  return pe(img);
}

// The start of an ELF file: class, byte order, type, machine and the types of its program headers.
std::string elf(char cls, char order, uint16_t type, uint16_t machine, std::initializer_list<uint32_t> segments = {}) {
  std::string b(64 + 56 * segments.size(), '\0');
  b.replace(0, 4,
            "\x7f"
            "ELF");
  b[4] = cls;
  b[5] = order;
  put16(&b, 16, type);
  put16(&b, 18, machine);
  // The field is 64 bits wide; its upper half stays zero from the fill.
  put32(&b, 32, 64);  // the program headers follow the file header
  put16(&b, 54, 56);
  put16(&b, 56, static_cast<uint16_t>(segments.size()));
  size_t at = 64;
  // Only the type of each 56-byte header is set, the one field isELFx8664 reads from it.
  for (uint32_t t : segments) {
    put32(&b, at, t);
    at += 56;
  }
  return b;
}

constexpr uint32_t kLoad = 1, kDynamic = 2, kInterp = 3, kPhdr = 6;

TEST(SelfUpdate, ProgramFormats) {
  // Starts from the accepted defaults, so a refusal comes from the change alone.
  auto image = [](auto change) {
    peImage img;
    change(&img);
    return pe(img);
  };
  std::string phdrsCut = elf(2, 1, 3, 62, {kPhdr, kInterp});
  // The second header starts at 64 + 56 = 120 and its type ends at 124, but only 122 bytes remain.
  // The first header is no interpreter, so the search runs into the cut and must answer no.
  phdrsCut.resize(64 + 56 + 2);  // the interpreter's header lies past the bytes read
  struct Case {
    const char* what;
    std::string head;
    bool pe, elf;
  } cases[] = {
      {"PE AMD64 GUI program", pe(0x8664), true, false},
      {"PE AMD64 console program", image([](peImage* i) { i->subsystem = 3; }), true, false},
      {"PE AMD64 program with a certificate table", image([](peImage* i) { i->certificates = true; }), true, false},
      {"PE AMD64 DLL", image([](peImage* i) { i->characteristics |= 0x2000; }), false, false},
      {"PE AMD64 DLL of the console subsystem", image([](peImage* i) {
         // The DLL flag has to win even where the subsystem alone would pass.
         i->characteristics |= 0x2000;
         i->subsystem = 3;
       }),
       false, false},
      {"PE AMD64 driver (native subsystem)", image([](peImage* i) { i->subsystem = 1; }), false, false},
      {"PE AMD64 EFI application", image([](peImage* i) { i->subsystem = 10; }), false, false},
      {"PE AMD64 of no subsystem", image([](peImage* i) { i->subsystem = 0; }), false, false},
      {"PE i386", pe(0x14c), false, false},
      {"PE ARM64", pe(0xaa64), false, false},
      {"PE header beyond the bytes read", image([](peImage* i) { i->at = 0x7fffffff; }), false, false},
      {"PE optional header cut short", pe(0x8664).substr(0, 0x80 + 24 + 60), false, false},
      {"MZ only", "MZ", false, false},
      {"ELF x86-64 executable", elf(2, 1, 2, 62), false, true},
      {"ELF x86-64 position-independent program", elf(2, 1, 3, 62, {kPhdr, kInterp, kLoad, kDynamic}), false, true},
      {"ELF x86-64 shared library", elf(2, 1, 3, 62, {kLoad, kLoad, kDynamic}), false, false},
      {"ELF x86-64 shared object without program headers", elf(2, 1, 3, 62), false, false},
      {"ELF program headers past the bytes read", phdrsCut, false, false},
      {"ELF x86-64 object file", elf(2, 1, 1, 62), false, false},
      {"ELF 32-bit", elf(1, 1, 2, 3), false, false},
      {"ELF AArch64", elf(2, 1, 3, 183, {kInterp}), false, false},
      {"a shell script", "#!/bin/sh\nrm -rf ~\n", false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both checks see every head, so one that took the other's format would fail here too.
    EXPECT_EQ(isPEAmd64(c.head), c.pe);
    EXPECT_EQ(isELFx8664(c.head), c.elf);
  }
}

// Https passes for any host, plain http only for loopback. The look-alikes matter most: a loopback
// name or address as the front of a longer host name, and incomplete or out-of-range addresses.
// The ftp case names a loopback host, so it is the URL parser that has to refuse it.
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
      {"http://localhost:8080", true},  // loopback, as for the proxy rules
      {"http://LocalHost.:8080", true},
      {"http://a.localhost", true},
      {"http://localhost.example.org", false},
      {"http://notlocalhost", false},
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
}  // namespace update
