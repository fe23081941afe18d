// Names Windows cannot take safely: the stub's CheckWindowsName (colons, device names with
// any extension and case, trailing dots and spaces), the builder's check of a whole package
// for a Windows target (also reserved characters and names alike once case is folded), and
// `ovse build` refusing such a package before any output exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry_names.h"
#include "failure.h"
#include "job/windows_names.h"
#include "package_writer.h"
#include "stub_targets.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  WindowsNameFault fault;
  int component;  // offset of the component at fault; -1 when safe
};

TEST(CheckWindowsName, EachFaultAndTheComponentThatHasIt) {
  const NameCase cases[] = {
      // Safe: ordinary names, dots inside, leading blanks, "." components, near-device names.
      {"readme.txt", WindowsNameSafe, -1},
      {"sub/dir/a.b.c", WindowsNameSafe, -1},
      {" leading blank", WindowsNameSafe, -1},
      {"a/./b", WindowsNameSafe, -1},
      {"./a", WindowsNameSafe, -1},
      {".hidden", WindowsNameSafe, -1},
      {"CONSOLE", WindowsNameSafe, -1},
      {"xcon", WindowsNameSafe, -1},
      {"con_x.txt", WindowsNameSafe, -1},
      {"COM10", WindowsNameSafe, -1},
      {"CONIN", WindowsNameSafe, -1},
      {"CONOUT$x", WindowsNameSafe, -1},
      {"CONIN$$", WindowsNameSafe, -1},
      {"$CON", WindowsNameSafe, -1},
      {"CLOCK", WindowsNameSafe, -1},
      {"xCLOCK$.txt", WindowsNameSafe, -1},
      {"LPT", WindowsNameSafe, -1},
      {"lpt1x.txt", WindowsNameSafe, -1},
      {"a.con", WindowsNameSafe, -1},
      {"a/b/", WindowsNameSafe, -1},  // a folder entry's trailing separator: an empty component
      {"\xc3\xa9t\xc3\xa9.txt", WindowsNameSafe, -1},
      {"COM\xc2\xb4", WindowsNameSafe, -1},  // an acute accent, not a superscript digit
      // Colons: a drive letter, an alternate data stream, anywhere in the path.
      {"C:/x.txt", WindowsNameColon, 0},
      {"c:x", WindowsNameColon, 0},
      {"file.txt:secret", WindowsNameColon, 0},
      {"a/b:c/d", WindowsNameColon, 2},
      {"a\\:", WindowsNameColon, 2},
      // Devices in every folder, with any extension, in any case.
      {"CON", WindowsNameDevice, 0},
      {"con", WindowsNameDevice, 0},
      {"Prn.txt", WindowsNameDevice, 0},
      {"aux.tar.gz", WindowsNameDevice, 0},
      {"sub/NUL", WindowsNameDevice, 4},
      {"sub\\nul.log", WindowsNameDevice, 4},
      {"COM1", WindowsNameDevice, 0},
      {"com9.bin", WindowsNameDevice, 0},
      {"LPT5", WindowsNameDevice, 0},
      {"a/lPt9.x/b", WindowsNameDevice, 2},
      {"CON/inside.txt", WindowsNameDevice, 0},
      {"NUL .txt", WindowsNameDevice, 0},
      {"COM\xc2\xb9", WindowsNameDevice, 0},     // COM and a superscript 1
      {"lpt\xc2\xb2.txt", WindowsNameDevice, 0}, // LPT and a superscript 2
      {"COM\xc2\xb3", WindowsNameDevice, 0},
      {"CON.", WindowsNameDevice, 0},
      {"COM0", WindowsNameDevice, 0},
      {"lpt0.txt", WindowsNameDevice, 0},
      // The consoles' own and the clock's names.
      {"CONIN$", WindowsNameDevice, 0},
      {"conout$.txt", WindowsNameDevice, 0},
      {"sub/Clock$", WindowsNameDevice, 4},
      {"a/CONIN$ .log/b", WindowsNameDevice, 2},
      {"CONOUT$", WindowsNameDevice, 0},
      // Trailing dots and spaces, which Windows drops from a component.
      {"name.", WindowsNameTrailing, 0},
      {"name ", WindowsNameTrailing, 0},
      {"dir./file", WindowsNameTrailing, 0},
      {"a/dir \\file", WindowsNameTrailing, 2},
      {"a/b/c...", WindowsNameTrailing, 4},
      {"..", WindowsNameTrailing, 0},
      {"a/ ", WindowsNameTrailing, 2},
  };
  for (const NameCase& c : cases) {
    const char* component = nullptr;
    EXPECT_EQ(CheckWindowsName(c.name, &component), c.fault) << c.name;
    if (c.fault != WindowsNameSafe) {
      EXPECT_EQ(component - c.name, c.component) << c.name;
    }
    EXPECT_EQ(CheckWindowsName(c.name), c.fault) << c.name << " without a component pointer";
  }
}

struct PackageCase {
  std::vector<ovse::NamedEntry> entries;
  const char* refusal;  // nullptr: accepted; else a part of the message
};

TEST(CheckWindowsNames, RefusesNamesWindowsCannotTakeAndNamesAlikeOnceCaseIsFolded) {
  const PackageCase cases[] = {
      {{{"setup.exe", false}, {"data/", true}, {"data/a.txt", false}}, nullptr},
      {{{"Readme.txt", false}, {"docs/readme.txt", false}}, nullptr},  // other folders
      {{{"a.txt", false}, {"a.txt", false}}, nullptr},  // the same name twice, as on Linux
      {{{"Dir/", true}, {"dir/", true}, {"DIR/x", false}}, nullptr},  // one folder, harmless
      {{{"data/CON.txt", false}}, "\"CON.txt\" is a device name"},
      {{{"logs/conout$.log", false}}, "\"conout$.log\" is a device name"},
      {{{"x/c:/y", false}}, "\"c:\" holds ':'"},
      {{{"notes.txt:hidden", false}}, "holds ':'"},
      {{{"report. ", false}}, "ends in ' '"},
      {{{"folder./", true}}, "\"folder.\" ends in '.'"},
      {{{"what?.txt", false}}, "the name holds '?'"},
      {{{"a<b", false}}, "the name holds '<'"},
      {{{"pipe|", false}}, "the name holds '|'"},
      {{{"q\"uote", false}}, "the name holds '\"'"},
      {{{"star*", false}}, "the name holds '*'"},
      {{{"tab\there", false}}, "control character"},
      {{{"README", false}, {"readme", false}}, "\"README\" and \"readme\" name the same file"},
      {{{"sub/A.txt", false}, {"SUB/a.TXT", false}}, "\"sub/A.txt\" and \"SUB/a.TXT\" name the same file"},
      {{{"\xc3\x89t\xc3\xa9.txt", false}, {"\xc3\xa9T\xc3\x89.TXT", false}}, "name the same file"},
      {{{"\xd0\x94\xd0\xbe\xd0\xbc", false}, {"\xd0\xb4\xd0\x9e\xd0\x9c", false}}, "name the same file"},
      {{{"Lib", false}, {"lib/x.dll", false}}, "\"Lib\" and \"lib/x.dll\" name the same path"},
      {{{"lib/x.dll", false}, {"LIB", false}}, "\"LIB\" and \"lib/x.dll\" name the same path"},
      {{{"Data/", true}, {"data", false}}, "\"data\" and \"Data/\" name the same path"},
      {{{"a//b.txt", false}, {"A/B.TXT", false}}, "name the same file"},  // empty components collapse
  };
  for (const PackageCase& c : cases) {
    std::string names;
    for (const ovse::NamedEntry& e : c.entries) names += e.name + " ";
    SCOPED_TRACE(names);
    if (!c.refusal) {
      EXPECT_NO_THROW(ovse::CheckWindowsNames(c.entries));
      continue;
    }
    try {
      ovse::CheckWindowsNames(c.entries);
      ADD_FAILURE() << "accepted";
    } catch (const ovse::Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.refusal), std::string::npos) << f.what();
    }
  }
}

// A Windows-shaped stub image (x64) for the builder: "MZ", e_lfanew, "PE\0\0", machine 0x8664,
// PE32+ magic, and the package header behind.
std::vector<uint8_t> WindowsImage() {
  std::vector<uint8_t> d(4096, 0x90);
  std::fill(d.begin(), d.begin() + 0x40, 0);
  d[0] = 'M';
  d[1] = 'Z';
  d[0x3C] = 0x80;  // e_lfanew
  const uint8_t pe[] = {'P', 'E', 0, 0, 0x64, 0x86};
  std::copy(std::begin(pe), std::end(pe), d.begin() + 0x80);
  d[0x80 + 20] = 240;  // SizeOfOptionalHeader
  d[0x80 + 21] = 0;
  d[0x80 + 24] = 0x0B;
  d[0x80 + 25] = 0x02;
  const uint8_t marker[] = {'X', 'Q', 'J', 0x01, 's', 'f', 'x', 0x02};
  std::fill(d.begin() + 2000, d.begin() + 2052, 0);
  std::copy(std::begin(marker), std::end(marker), d.begin() + 2000);
  return d;
}

TEST(BuildPackage, AWindowsTargetRefusesSuchNamesAndWritesNothingWhileLinuxTakesThem) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "in/sub");
  testing_support::WriteFile(dir / "in/sub/aux.log", "x");
  testing_support::WriteFile(dir / "in/setup.exe", "MZ");
  ovse::BuildOptions o;
  o.input = dir.path() / "in";
  o.output = dir.path() / "package.exe";
  o.target = ovse::StubTarget::WindowsX64;
  try {
    ovse::BuildPackage(o, WindowsImage());
    ADD_FAILURE() << "accepted";
  } catch (const ovse::Failure& f) {
    EXPECT_NE(std::string(f.what()).find("entry \"sub/aux.log\": \"aux.log\" is a device name"),
              std::string::npos)
        << f.what();
  }
  EXPECT_FALSE(fs::exists(o.output));

  // The same tree for Linux, where aux.log is an ordinary name.
  std::vector<uint8_t> linuxImage = WindowsImage();
  linuxImage[0] = 0;  // no longer a PE file: an image of no known target
  o.target = ovse::StubTarget::LinuxX64;
  EXPECT_NO_THROW(ovse::BuildPackage(o, linuxImage));
  EXPECT_TRUE(fs::exists(o.output));
}

TEST(BuildPackage, AStubImageForAnotherTargetIsRefused) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "in");
  testing_support::WriteFile(dir / "in/a.txt", "a");
  ovse::BuildOptions o;
  o.input = dir.path() / "in";
  o.output = dir.path() / "package";
  for (ovse::StubTarget t : {ovse::StubTarget::LinuxX64, ovse::StubTarget::WindowsX86}) {
    o.target = t;
    try {
      ovse::BuildPackage(o, WindowsImage());
      ADD_FAILURE() << "accepted for " << ovse::TargetName(t);
    } catch (const ovse::Failure& f) {
      EXPECT_EQ(std::string(f.what()), std::string("the stub image is a windows-x64 program, not one for the target ") +
                                           ovse::TargetName(t));
    }
    EXPECT_FALSE(fs::exists(o.output));
  }
}

}  // namespace
