// The 16-bit dialog template turned into a Win32 DLGTEMPLATEEX (layouts in the header). One
// forward pass over the input with a reader that never passes `size`, and a writer that never
// passes `capacity`: either running out ends the conversion with 0.
#include "dialog_template.h"

#include <string.h>

namespace plat {

namespace {

constexpr uint32_t DsSetFont = 0x40;
constexpr uint32_t DsFixedSys = 0x08;  // with DS_SETFONT: DS_SHELLFONT, the system's dialog font
constexpr uint8_t DefaultCharset = 1;
constexpr uint8_t OrdinalMark = 0xFF;      // 16-bit: a string replaced by an ordinal
constexpr uint16_t WideOrdinalMark = 0xFFFF;
constexpr uint8_t FirstPredefinedClass = 0x80;  // BUTTON; EDIT, STATIC, LISTBOX, SCROLLBAR,
constexpr uint8_t LastPredefinedClass = 0x85;   // COMBOBOX follow

// The conversion under way, in one static record so that no step needs it handed on (the
// program converts its one template before the dialog starts: never two at once).
struct Conversion {
  const uint8_t* p;  // the next input byte; never beyond `end`
  const uint8_t* end;
  uint8_t* out;
  unsigned at;       // bytes written; never beyond `capacity`
  unsigned capacity;
  bool ok;           // false once the input ran out or was refused, or the output was full
};
Conversion c;

// The next `bytes` (1, 2 or 4) of input as a little-endian number; past the end 0, and not ok.
uint32_t Get(unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    if (c.p >= c.end) {
      c.ok = false;
      return 0;
    }
    v |= static_cast<uint32_t>(*c.p++) << 8 * i;
  }
  return v;
}

// `v` as `bytes` (1, 2 or 4) little-endian bytes of output; a full buffer takes none, and the
// conversion is not ok.
void Put(uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i, v >>= 8) {
    if (c.at >= c.capacity) {
      c.ok = false;
      return;
    }
    c.out[c.at++] = static_cast<uint8_t>(v);
  }
}

void AlignDword() {
  while ((c.at & 3) && c.ok) Put(0, 1);  // a full buffer stops it: Put no longer moves `at`
}

void Copy(unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) Put(Get(1), 1);
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// One UTF-8 character of input (its first byte `lead` already taken) as a code point; U+FFFD
// for a malformed, overlong or surrogate sequence, of which only the first byte is taken.
uint32_t NextCodePoint(uint8_t lead) {
  if (lead < 0x80) return lead;
  unsigned more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
  if (more == 0) return 0xFFFD;
  uint32_t code = lead & (0x3F >> more);
  const uint8_t* start = c.p;
  for (unsigned i = 0; i < more; ++i) {
    if (c.p >= c.end || !IsContinuation(*c.p)) {
      c.p = start;
      return 0xFFFD;
    }
    code = code << 6 | (*c.p++ & 0x3F);
  }
  // The least code point each length may hold (alignas: as its elements, not 16 bytes).
  alignas(4) static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    c.p = start;
    return 0xFFFD;
  }
  return code;
}

// A NUL-terminated UTF-8 string of input as UTF-16 with its NUL (input that ends first leaves
// the conversion not ok). Returns whether the string had no characters.
bool WideString() {
  bool none = true;
  for (;;) {
    uint8_t lead = static_cast<uint8_t>(Get(1));
    if (!c.ok) return none;
    if (lead == 0) break;
    none = false;
    uint32_t code = NextCodePoint(lead);
    if (code >= 0x10000) {
      code -= 0x10000;  // a surrogate pair, the high unit first
      Put((0xD800 | code >> 10) | (0xDC00 | (code & 0x3FF)) << 16, 4);
    } else {
      Put(code, 2);
    }
  }
  Put(0, 2);
  return none;
}

// A string or an ordinal. For the menu and class of the dialog an empty string is written as
// the one word 0x0000 ("none", "the standard class"), which its UTF-16 form is as well.
void StringOrOrdinal() {
  if (c.p < c.end && *c.p == OrdinalMark) {
    ++c.p;
    Put(WideOrdinalMark, 2);
    Put(Get(2), 2);
    return;
  }
  WideString();
}

// The face name, with the 16-bit dialog font's name replaced by Win32's alias for the
// system's dialog font (Tahoma, Segoe UI).
void FaceName() {
  static const uint8_t oldFace[] = "MS Sans Serif";  // with its NUL
  static const uint8_t newFace[] = "MS Shell Dlg 2";
  if (static_cast<size_t>(c.end - c.p) >= sizeof oldFace && memcmp(c.p, oldFace, sizeof oldFace) == 0) {
    c.p += sizeof oldFace;
    for (uint8_t b : newFace) Put(b, 2);  // with its NUL
    return;
  }
  WideString();
}

}  // namespace

unsigned ConvertDialogTemplate(const uint8_t* in, unsigned size, uint8_t* out, unsigned capacity) {
  c = Conversion{in, in + size, out, 0, capacity, true};

  uint32_t style = Get(4);
  unsigned items = Get(1);
  Put(0xFFFF0001, 4);    // version 1, the extended form's signature
  Put(0, 4);             // help id
  Put(0, 4);             // extended style
  Put(style & DsSetFont ? style | DsFixedSys : style, 4);
  Put(items, 2);
  Copy(8);               // x, y, cx, cy
  StringOrOrdinal();     // menu
  StringOrOrdinal();     // class
  WideString();          // caption
  if (style & DsSetFont) {
    Copy(2);             // points
    Put(DefaultCharset << 24, 4);  // weight (any), not italic, the default character set
    FaceName();
  }

  for (unsigned i = 0; i < items && c.ok; ++i) {
    AlignDword();
    // x, y, cx, cy and id come before the style here, behind it in Win32's item.
    uint8_t geometry[10];
    for (uint8_t& b : geometry) b = static_cast<uint8_t>(Get(1));
    Put(0, 4);           // help id
    Put(0, 4);           // extended style
    Put(Get(4), 4);      // style
    for (uint8_t b : geometry) Put(b, 1);
    Put(0, 2);           // the id's high word
    uint8_t mark = c.p < c.end ? *c.p : 0;
    if (mark >= FirstPredefinedClass && mark <= LastPredefinedClass) {
      Put(WideOrdinalMark, 2);
      Put(Get(1), 2);
    } else if (mark & 0x80) {
      c.ok = false;  // a predefined class Win32 does not know
    } else if (WideString()) {
      c.ok = false;  // a control needs its class
    }
    StringOrOrdinal();   // text
    unsigned extra = Get(1);
    Put(extra, 2);
    Copy(extra);
  }
  return c.ok ? c.at : 0;
}

}  // namespace plat
