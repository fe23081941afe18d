// The fields a code signature rewrites in a PE stub (CheckSum, the certificate table's
// directory entry): counted as zero by ZeroSigningFields, by VerifyStub reading a package
// back, and by the builder's CRC and `ovse info`; every other byte still counts, and a PE
// header that points outside the image changes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "platform/limits.h"
#include "package/signing_fields.h"
#include "package/startup.h"
#include "engine_session.h"
#include "package_reader.h"
#include "package_writer.h"
#include "platform/fileio.h"
#include "stub_targets.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunUnderAbortFrame;

const uint8_t kMarker[8] = {'X', 'Q', 'J', 0x01, 's', 'f', 'x', 0x02};

void Put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the 12 bytes lie, by the PE format's tables: the optional header starts 24 bytes
// behind "PE\0\0"; CheckSum is at 64 in both forms; the data directory starts at 96 (PE32)
// or 112 (PE32+), 8 bytes an entry, the certificate table is entry 4.
struct PeLayout {
  bool plus;        // PE32+ (x64) or PE32 (x86)
  uint32_t lfanew;  // e_lfanew
  size_t Optional() const { return lfanew + 24; }
  size_t CheckSum() const { return Optional() + 64; }
  size_t Certificates() const { return Optional() + (plus ? 112 : 96) + 32; }
  size_t OptionalSize() const { return plus ? 240 : 224; }  // 16 directory entries
};

// A PE-shaped stub image of `size` bytes: filler, the MS-DOS header's "MZ" and e_lfanew, the
// PE signature, the file header's machine and optional header size, the optional header's
// magic, 16 directory entries, a non-zero CheckSum, and the package header at `headerAt`.
std::vector<uint8_t> PeImage(const PeLayout& l, size_t size = 8192, size_t headerAt = 5000) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(i * 13 + 7);
  d[0] = 'M';
  d[1] = 'Z';
  Put32(d, 0x3C, l.lfanew);
  if (l.lfanew + 24 + l.OptionalSize() <= size) {
    Put32(d, l.lfanew, 0x00004550);
    Put16(d, l.lfanew + 4, l.plus ? 0x8664 : 0x14C);
    Put16(d, l.lfanew + 20, static_cast<uint16_t>(l.OptionalSize()));
    Put16(d, l.Optional(), l.plus ? 0x20B : 0x10B);
    Put32(d, l.Optional() + (l.plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
    Put32(d, l.CheckSum(), 0x0001F00D);
  }
  std::vector<uint8_t> header(52, 0);
  std::memcpy(header.data(), kMarker, 8);
  header[42] = header[43] = 0xFF;
  header[44] = 2;
  std::copy(header.begin(), header.end(), d.begin() + static_cast<long>(headerAt));
  return d;
}

// What signing does to the front: a new CheckSum, a certificate table far behind the image
// (every byte of the three numbers non-zero, so that zeroing shows in each).
constexpr uint32_t kSignedCheckSum = 0xA1B2C3D4, kCertificateAt = 0x11223344, kCertificateBytes = 0x010105A8;
void Sign(std::vector<uint8_t>& d, const PeLayout& l) {
  Put32(d, l.CheckSum(), kSignedCheckSum);
  Put32(d, l.Certificates(), kCertificateAt);
  Put32(d, l.Certificates() + 4, kCertificateBytes);
}

std::vector<size_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

std::vector<size_t> TwelveBytes(const PeLayout& l) {
  std::vector<size_t> at;
  for (size_t i = 0; i < 4; ++i) at.push_back(l.CheckSum() + i);
  for (size_t i = 0; i < 8; ++i) at.push_back(l.Certificates() + i);
  return at;
}

TEST(ZeroSigningFields, ZeroesExactlyCheckSumAndTheCertificateEntryOfBothForms) {
  for (bool plus : {true, false}) {
    for (uint32_t lfanew : {0x40u, 0x80u, 0x118u}) {
      PeLayout l{plus, lfanew};
      SCOPED_TRACE(std::string(plus ? "PE32+" : "PE32") + " e_lfanew " + std::to_string(lfanew));
      std::vector<uint8_t> image = PeImage(l);
      Sign(image, l);
      std::vector<uint8_t> zeroed = image;
      ZeroSigningFields(zeroed.data(), static_cast<uint32_t>(zeroed.size()));
      EXPECT_EQ(Changed(image, zeroed), TwelveBytes(l));
    }
  }
}

TEST(ZeroSigningFields, HeadersThatDoNotFitTheImageChangeNothing) {
  const PeLayout plus{true, 0x80};
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
    size_t size;  // bytes of the image handed over (a cut image); 0: all of it
  };
  const Case cases[] = {
      {"not MZ", [](std::vector<uint8_t>& d) { d[1] = 'X'; }, 0},
      {"e_lfanew inside the MS-DOS header", [](std::vector<uint8_t>& d) { Put32(d, 0x3C, 0x3F); }, 0},
      {"e_lfanew 0", [](std::vector<uint8_t>& d) { Put32(d, 0x3C, 0); }, 0},
      {"e_lfanew past the end", [](std::vector<uint8_t>& d) { Put32(d, 0x3C, 9000); }, 0},
      {"e_lfanew wraps around", [](std::vector<uint8_t>& d) { Put32(d, 0x3C, 0xFFFFFFF0u); }, 0},
      {"e_lfanew 23 bytes before the end",
       [](std::vector<uint8_t>& d) { Put32(d, 0x3C, static_cast<uint32_t>(d.size() - 23)); }, 0},
      {"no PE signature", [](std::vector<uint8_t>& d) { d[0x81] = 'X'; }, 0},
      {"optional header past the end", [](std::vector<uint8_t>& d) { Put16(d, 0x80 + 20, 0xFFFF); }, 0},
      {"optional header too short for 5 entries",
       [](std::vector<uint8_t>& d) { Put16(d, 0x80 + 20, 112 + 39); }, 0},
      {"unknown magic", [](std::vector<uint8_t>& d) { Put16(d, 0x80 + 24, 0x107); }, 0},
      {"fewer than 5 directory entries", [](std::vector<uint8_t>& d) { Put32(d, 0x80 + 24 + 108, 4); }, 0},
      {"image cut inside the optional header", [](std::vector<uint8_t>&) {}, 0x80 + 24 + 239},
      {"image cut inside the MS-DOS header", [](std::vector<uint8_t>&) {}, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = PeImage(plus);
    Sign(image, plus);
    c.spoil(image);
    // Exactly the bytes handed over, so that a sanitizer build sees any read beyond them.
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(c.size ? c.size : image.size()));
    std::vector<uint8_t> before = cut;
    ZeroSigningFields(cut.data(), static_cast<uint32_t>(cut.size()));
    EXPECT_EQ(cut, before);
  }
  // The smallest image that holds the headers: they end with its last byte.
  std::vector<uint8_t> image = PeImage(plus);
  Sign(image, plus);
  std::vector<uint8_t> exact(image.begin(), image.begin() + 0x80 + 24 + 240);
  ZeroSigningFields(exact.data(), static_cast<uint32_t>(exact.size()));
  for (size_t at : TwelveBytes(plus)) EXPECT_EQ(exact[at], 0) << at;
}

// ---- VerifyStub reading a package back ---------------------------------------------------

// CRC-32 by zlib, an independent reader, with the stubCrc field and `zero` counted as zero.
uint32_t IndependentCrc(std::vector<uint8_t> d, size_t headerAt, const std::vector<size_t>& zero) {
  std::fill_n(d.begin() + static_cast<long>(headerAt) + 8, 4, 0);
  for (size_t at : zero) d[at] = 0;
  return static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size())));
}

// 0 when VerifyStub accepts `front` as the package's first bytes, 2 when it reports the
// header corrupt. `size`: the stubSize given to it, front.size() unless told.
int Verify(const std::vector<uint8_t>& front, uint32_t expected, uint32_t size = 0) {
  testing_support::TempDir dir;
  const std::string path = dir / "package.exe";
  testing_support::WriteFile(path, std::string(front.begin(), front.end()) + "PK\x05\x06");
  Crc32BuildTable();
  walk.packageHandle = FsOpen(path.c_str(), OpenReadOnly);
  EXPECT_GT(walk.packageHandle, 0);
  testing::internal::CaptureStderr();
  int code = RunUnderAbortFrame(walk,
      [&] { VerifyStub(walk, size ? size : static_cast<uint32_t>(front.size()), expected, kMarker); });
  std::string err = testing::internal::GetCapturedStderr();
  FsClose(walk.packageHandle);
  walk.packageHandle = 0;
  run.exitStatus = 0;
  if (code != 0) {
    EXPECT_EQ(err, testing_support::MessageBoxLine(HeaderCorruptText));
  }
  return code;
}

TEST(VerifyStub, APeStubSignedAfterTheBuildStillPassesAndEveryOtherByteCounts) {
  const size_t headerAt = 5000;
  for (bool plus : {true, false}) {
    const PeLayout l{plus, 0x80};
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const std::vector<uint8_t> built = PeImage(l, 8192, headerAt);
    // The builder's CRC: with CheckSum (non-zero in the image) counted as zero.
    const uint32_t crc = IndependentCrc(built, headerAt, TwelveBytes(l));
    EXPECT_EQ(Verify(built, crc), 0) << "as built";

    std::vector<uint8_t> signedFront = built;
    Sign(signedFront, l);
    EXPECT_EQ(Verify(signedFront, crc), 0) << "signed";

    struct Change {
      const char* what;
      size_t at;
    };
    const Change changes[] = {
        {"a code byte", 0x400},
        {"the byte before CheckSum", l.CheckSum() - 1},
        {"the byte behind the certificate entry", l.Certificates() + 8},
        {"the directory entry before it", l.Certificates() - 1},
        {"e_lfanew", 0x3C},
        {"SizeOfOptionalHeader", l.lfanew + 20},
        {"NumberOfRvaAndSizes", l.Optional() + (plus ? 108 : 92)},
        {"a header field", headerAt + 24},
    };
    for (const Change& c : changes) {
      std::vector<uint8_t> changed = signedFront;
      changed[c.at] ^= 0x01;
      EXPECT_EQ(Verify(changed, crc), 2) << c.what;
    }
  }
}

TEST(VerifyStub, AnElfImageAndAMalformedPeHeaderCountEveryByte) {
  const size_t headerAt = 5000;
  const PeLayout l{true, 0x80};
  // An ELF file with bytes where a PE's fields would be, and a PE whose e_lfanew points far
  // behind the image: both are checked over every byte, the 12 among them.
  std::vector<uint8_t> elf = PeImage(l, 8192, headerAt);
  std::memcpy(elf.data(), "\x7f" "ELF", 4);
  std::vector<uint8_t> lost = PeImage(l, 8192, headerAt);
  Put32(lost, 0x3C, 0x7FFFFFF0u);
  for (const auto& [what, image] : {std::pair{"ELF", elf}, std::pair{"e_lfanew beyond", lost}}) {
    SCOPED_TRACE(what);
    const uint32_t crc = IndependentCrc(image, headerAt, {});
    EXPECT_EQ(Verify(image, crc), 0);
    std::vector<uint8_t> changed = image;
    changed[l.CheckSum()] ^= 0x01;
    EXPECT_EQ(Verify(changed, crc), 2) << "the CheckSum position counts";
    changed = image;
    changed[l.Certificates() + 3] ^= 0x01;
    EXPECT_EQ(Verify(changed, crc), 2) << "the certificate entry's position counts";
  }
}

TEST(VerifyStub, AFrontOfManyBlocksCountsEveryByteWhereverTheHeaderFalls) {
  // Three 32 KiB blocks and a part: the marker and the stubCrc field behind it within one
  // block, across a block's end, and ending right at it; every byte of the padding counts.
  const size_t size = 3 * DataBlockBytes + 1000;
  struct Case {
    const char* what;
    size_t headerAt;
  };
  const Case cases[] = {
      {"inside the first block", 5000},
      {"the marker across the first block's end", DataBlockBytes - 3},
      {"the marker ends at a block's end", 2 * DataBlockBytes - 8},
      {"the stubCrc field across a block's end", 2 * DataBlockBytes - 10},
      {"in the last block", 3 * DataBlockBytes + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> front(size);
    for (size_t i = 0; i < size; ++i) front[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memcpy(&front[c.headerAt], kMarker, 8);
    const uint32_t crc = IndependentCrc(front, c.headerAt, {});
    Put32(front, c.headerAt + 8, crc);  // as the builder stores it
    EXPECT_EQ(Verify(front, crc), 0);
    for (size_t at : {size_t{70000}, size - 1, c.headerAt + 12, c.headerAt + 7}) {
      std::vector<uint8_t> changed = front;
      changed[at] ^= 0x40;
      EXPECT_EQ(Verify(changed, crc), 2) << "byte " << at;
    }
  }
}

TEST(VerifyStub, AFrontAbove16MiBOrCutShortIsHeaderCorrupt) {
  std::vector<uint8_t> front(70000, 0x55);
  std::memcpy(&front[100], kMarker, 8);
  const uint32_t crc = IndependentCrc(front, 100, {});
  EXPECT_EQ(Verify(front, crc), 0);
  // stubSize beyond the file (the file ends 4 bytes behind the front), and beyond 16 MiB,
  // where nothing is read at all.
  EXPECT_EQ(Verify(front, crc, 70005), 2);
  EXPECT_EQ(Verify(front, crc, SfxStubSizeMax + 1), 2);
  // A marker whose stubCrc field runs past the front.
  std::vector<uint8_t> late(70000, 0x55);
  std::memcpy(&late[70000 - 10], kMarker, 8);
  EXPECT_EQ(Verify(late, static_cast<uint32_t>(crc32(0, late.data(), 70000))), 2);
}

// ---- The builder and `ovse info` ---------------------------------------------------------

TEST(StubCrc, ABuiltPePackageSignedAfterwardsStillHoldsForTheReader) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "in");
  testing_support::WriteFile(dir / "in/setup.bat", "echo hi\r\n");
  const PeLayout l{true, 0x80};
  ovse::BuildOptions o;
  o.input = dir.path() / "in";
  o.output = dir.path() / "package.exe";
  o.target = ovse::StubTarget::WindowsX64;
  o.config.command = "setup.bat";
  ovse::BuildResult r = ovse::BuildPackage(o, PeImage(l, 8192, 5000));

  std::string bytes = testing_support::ReadFile(o.output.string());
  std::vector<uint8_t> d(bytes.begin(), bytes.end());
  EXPECT_EQ(r.stubCrc, IndependentCrc(std::vector<uint8_t>(d.begin(), d.begin() + r.stubSize), 5000,
                                      TwelveBytes(l)));
  EXPECT_EQ(ovse::ReadPackageInfo(o.output).crcState, ovse::StubCrcState::Holds);

  auto infoAfter = [&](size_t at, uint8_t flip, bool sign) {
    std::vector<uint8_t> changed = d;
    if (sign) Sign(changed, l);
    changed[at] ^= flip;
    const std::string path = dir / "changed.exe";
    testing_support::WriteFile(path, std::string(changed.begin(), changed.end()));
    // ovse info and ovse test/extract/list read the front through one reader, one rule.
    ovse::PackageInfo info = ovse::ReadPackageInfo(path);
    ovse::PackageArchive archive = ovse::LocatePackageArchive(path);
    EXPECT_EQ(archive.crcState, info.crcState) << at;
    EXPECT_EQ(archive.computedStubCrc, info.computedCrc) << at;
    return info;
  };
  ovse::PackageInfo signedInfo = infoAfter(0, 0, true);
  EXPECT_EQ(signedInfo.crcState, ovse::StubCrcState::Holds);
  ASSERT_TRUE(signedInfo.image.target);
  EXPECT_EQ(*signedInfo.image.target, ovse::StubTarget::WindowsX64);
  EXPECT_EQ(signedInfo.image.certificateOffset, kCertificateAt);
  EXPECT_EQ(signedInfo.image.certificateBytes, kCertificateBytes);
  EXPECT_EQ(infoAfter(0x400, 1, true).crcState, ovse::StubCrcState::Differs) << "a code byte";
  EXPECT_EQ(infoAfter(r.configOffset, 1, true).crcState, ovse::StubCrcState::Differs)
      << "the configuration block";
  // stubSize (its third byte) far beyond the file: no CRC can be computed.
  EXPECT_EQ(infoAfter(5000 + 12 + 2, 0x10, false).crcState, ovse::StubCrcState::Unreadable);
  EXPECT_EQ(infoAfter(5000 + 8, 0xFF, false).crcState, ovse::StubCrcState::Differs) << "stubCrc";
}

}  // namespace
