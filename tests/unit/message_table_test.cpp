// The message table built into the stub, as the stub's own decoder leaves it in messageBuffer
// (the test environment loads it like start-up does): every text by its slot, the two
// banners, and the main dialog's template decoded back field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "core/data_path.h"
#include "package/messages.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct SlotText {
  unsigned slot;
  const char* text;
};

// The texts exactly as the program shows or compares them.
const SlotText kTexts[] = {
    {0, "Setup"},
    {1, "WAIT"},
    {2, "&Done"},
    {3, "Are you sure that the SETUP program has completed?  Click Yes exit, or Cancel to continue waiting."},
    {4, "If you Cancel now, temporary files will not be deleted.  Are you sure you want to Cancel now?"},
    {5, "AUTO"},
    {7, "Unable to create a temporary folder to extract to."},
    {8, "Could not run %s."},
    {9, "%s is still running; if you cancel now temporary files will not be deleted. Cancel Anyway?"},
    {10, "Error, no command has been defined."},
    {11, "Deleting temporary files"},
    {12, "Abort unzip operation?"},
    {13, "File %s is in use by the system.  Skipping ..."},
    {14, "Unzip Aborted"},
    {16, "Error changing to \"Unzip To\" folder"},
    {19, "\\TEMP"},
    {29, "Can't create output file: %s"},
    {30, "Unsupported compression method"},
    {31, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
    {32, "Invalid ZIP header.  Possible cause: file transfer error."},
    {33, "Could not create \"%s\" - aborting unzip operation"},
    {35, "Unzipping %s"},
    {36, "Error writing to %s.  Possible cause: disk full."},
    {37, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {38, "I/O error on file.  Possible cause: file transfer error."},
    {40, "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this file, try downloading again."},
};

class MessageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Decode it afresh: another test may have changed the footer's markers in place.
    plat::LocalFree(messageBuffer);
    LoadMessageTable(walk, compressedMessageTable, compressedMessageTableBytes);
    ASSERT_NE(messageBuffer, nullptr);
    end_ = messageBuffer + messageTableBytes;
  }
  static const char* Text(unsigned slot) { return MessageText(slot); }
  const char* end_ = nullptr;
};

TEST_F(MessageTable, EveryUsedSlotHoldsItsText) {
  for (const SlotText& s : kTexts) EXPECT_STREQ(Text(s.slot), s.text) << "slot " << s.slot;
}

TEST_F(MessageTable, SlotsFollowOneAnotherWithoutGaps) {
  // Each text ends with its NUL right where the next text starts, so no slot is lost or
  // shifted: the texts of slots 0 to 44, then those from 46 on, and the template (slot 45)
  // behind the last of them fills the rest of the decoded table.
  ASSERT_EQ(messageOffsets[0], 0);
  ASSERT_GT(MessageSlotCount, MsgDialogTemplate + 1u);
  unsigned previous = 0;
  for (unsigned slot = 1; slot < MessageSlotCount; ++slot) {
    if (slot == MsgDialogTemplate) continue;
    EXPECT_EQ(messageOffsets[previous] + std::strlen(Text(previous)) + 1, messageOffsets[slot])
        << "slot " << slot;
    previous = slot;
  }
  EXPECT_EQ(messageOffsets[previous] + std::strlen(Text(previous)) + 1,
            messageOffsets[MsgDialogTemplate]);
  EXPECT_LE(messageTableBytes, MessageBufferBytes);
  // The decoder delivered the whole table and nothing behind it.
  EXPECT_EQ(reinterpret_cast<char*>(walk.dataPath.outputNext), end_);
  for (const char* p = end_; p < messageBuffer + MessageBufferBytes; ++p) ASSERT_EQ(*p, 0);
}

TEST_F(MessageTable, AboutBannerFormatsTheAboutTextAndSeparator) {
  const char* format = Text(MsgAboutBanner);
  char out[1024];
  plat::wsprintf(out, sizeof out, format, "Package notes", "\n\n");
  std::string about = out;
  EXPECT_EQ(about.rfind("Package notes \n\n ", 0), 0u) << about;
  EXPECT_NE(about.find("Orvane Self-Extractor"), std::string::npos) << about;
  EXPECT_NE(about.find("2.0"), std::string::npos) << about;
  EXPECT_EQ(about.find('\n', 17), std::string::npos) << "the banner is one line: " << about;

  // An empty about text: two blanks, then the banner.
  plat::wsprintf(out, sizeof out, format, "", "");
  EXPECT_EQ(std::string(out).rfind("  Orvane Self-Extractor", 0), 0u) << out;
}

TEST_F(MessageTable, FooterBannerNamesTheProductAndCarriesBothMarkers) {
  std::string footer = Text(MsgFooterBanner);
  EXPECT_EQ(footer.rfind("Orvane Self-Extractor", 0), 0u) << footer;
  EXPECT_NE(footer.find('*'), std::string::npos) << footer;
  EXPECT_NE(footer.find('$'), std::string::npos) << footer;
  EXPECT_EQ(footer.find('\n'), std::string::npos) << footer;
}

TEST_F(MessageTable, NoMemoryForTheBufferIsFatal) {
  char* kept = messageBuffer;
  messageBuffer = nullptr;
  plat::FailAllocationAfter(1);
  testing::internal::CaptureStderr();
  int code = testing_support::RunUnderAbortFrame(walk, [] { LoadMessageTable(walk, compressedMessageTable, compressedMessageTableBytes); });
  std::string err = testing::internal::GetCapturedStderr();
  plat::FailAllocationAfter(0);
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("header corrupt"), std::string::npos) << err;
  messageBuffer = kept;
  run.exitStatus = 0;
}

// ---- The dialog template ---------------------------------------------------------------

// Reads a 16-bit dialog template the way the dialog manager must.
struct TemplateReader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  uint32_t Take(int bytes) {
    if (end - p < bytes) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    p += bytes;
    return v;
  }
  std::string Text() {
    std::string s;
    while (p < end && *p) s += char(*p++);
    if (p == end) ok = false;
    else ++p;
    return s;
  }
};

struct ExpectedItem {
  uint16_t id;
  const char* cls;  // predefined classes by name, stored as one byte
  uint32_t style;
  int x, y, cx, cy;
  const char* text;  // "#120": a resource ordinal
};

const ExpectedItem kItems[] = {
    {1, "BUTTON", 0x50010001, 215, 6, 50, 14, "&Setup"},
    {2, "BUTTON", 0x50010000, 215, 24, 50, 14, "Cancel"},
    {112, "BUTTON", 0x50010000, 215, 42, 50, 14, "&About"},
    {101, "STATIC", 0x50020000, 30, 6, 180, 40, ""},
    {109, "STATIC", 0x50000002, 30, 50, 180, 8, ""},
    {120, "STATIC", 0x50000003, 6, 6, 18, 20, "#120"},
    {201, "meter", 0x50800000, 6, 48, 203, 12, ""},
};

TEST_F(MessageTable, DialogTemplateDecodesToTheMainDialog) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(Text(MsgDialogTemplate));
  TemplateReader r{start, reinterpret_cast<const uint8_t*>(end_)};

  uint32_t style = r.Take(4);
  EXPECT_EQ(style, 0x90C800C4u);
  EXPECT_EQ(r.Take(1), std::size(kItems));
  EXPECT_EQ(r.Take(2), 90u);
  EXPECT_EQ(r.Take(2), 132u);
  EXPECT_EQ(r.Take(2), 271u);
  EXPECT_EQ(r.Take(2), 70u);
  EXPECT_EQ(r.Text(), "") << "menu";
  EXPECT_EQ(r.Text(), "") << "class";
  EXPECT_EQ(r.Text(), "") << "caption";
  ASSERT_TRUE(style & 0x40) << "DS_SETFONT";
  EXPECT_EQ(r.Take(2), 8u) << "points";
  EXPECT_EQ(r.Text(), "MS Sans Serif");

  for (const ExpectedItem& e : kItems) {
    SCOPED_TRACE("control " + std::to_string(e.id));
    EXPECT_EQ(r.Take(2), uint32_t(e.x));
    EXPECT_EQ(r.Take(2), uint32_t(e.y));
    EXPECT_EQ(r.Take(2), uint32_t(e.cx));
    EXPECT_EQ(r.Take(2), uint32_t(e.cy));
    EXPECT_EQ(r.Take(2), e.id);
    EXPECT_EQ(r.Take(4), e.style);
    std::string cls;
    if (r.p < r.end && (*r.p & 0x80)) {
      uint32_t code = r.Take(1);
      cls = code == 0x80 ? "BUTTON" : code == 0x82 ? "STATIC" : "class " + std::to_string(code);
    } else {
      cls = r.Text();
    }
    EXPECT_EQ(cls, e.cls);
    std::string text;
    if (r.p < r.end && *r.p == 0xFF) {
      r.Take(1);
      text = "#" + std::to_string(r.Take(2));
    } else {
      text = r.Text();
    }
    EXPECT_EQ(text, e.text);
    EXPECT_EQ(r.Take(1), 0u) << "creation data bytes";
  }
  ASSERT_TRUE(r.ok) << "the template is cut short";
  EXPECT_EQ(r.p, r.end) << "bytes behind the last control";
  EXPECT_EQ(r.p - start, 176);
}

}  // namespace
