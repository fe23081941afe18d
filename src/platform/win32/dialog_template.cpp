// The 16-bit dialog template turned into a Win32 DLGTEMPLATE (layouts in the header). One
// forward pass over the input with a reader that never passes `size`, and a writer that never
// passes `capacity`: either running out ends the conversion with 0.
#include "dialog_template.h"

#include <string.h>

namespace plat {

namespace {

constexpr uint32_t DsSetFont = 0x40;
constexpr uint8_t OrdinalMark = 0xFF;      // 16-bit: a string replaced by an ordinal
constexpr uint16_t WideOrdinalMark = 0xFFFF;
constexpr uint8_t FirstPredefinedClass = 0x80;  // BUTTON; EDIT, STATIC, LISTBOX, SCROLLBAR,
constexpr uint8_t LastPredefinedClass = 0x85;   // COMBOBOX follow

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok;
  // The next `bytes` (1, 2 or 4) as a little-endian number; past the end 0, and `ok` false.
  uint32_t Get(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      if (p >= end) {
        ok = false;
        return 0;
      }
      v |= static_cast<uint32_t>(*p++) << 8 * i;
    }
    return v;
  }
};

struct Writer {
  uint8_t* out;
  unsigned at;
  unsigned capacity;
  bool ok;
  // `v` as `bytes` (1, 2 or 4) little-endian bytes; a full buffer takes none, and `ok` is false.
  void Put(uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i, v >>= 8) {
      if (at >= capacity) {
        ok = false;
        return;
      }
      out[at++] = static_cast<uint8_t>(v);
    }
  }
  void AlignDword() {
    while ((at & 3) && ok) Put(0, 1);  // a full buffer stops it: Put no longer moves `at`
  }
};

void Copy(Reader& in, Writer& out, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.Put(in.Get(1), 1);
}

bool IsContinuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// One UTF-8 character from the reader (its first byte `lead` already taken) as a code point;
// U+FFFD for a malformed, overlong or surrogate sequence, of which only the first byte is taken.
uint32_t NextCodePoint(Reader& in, uint8_t lead) {
  if (lead < 0x80) return lead;
  unsigned more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
  if (more == 0) return 0xFFFD;
  uint32_t c = lead & (0x3F >> more);
  const uint8_t* start = in.p;
  for (unsigned i = 0; i < more; ++i) {
    if (in.p >= in.end || !IsContinuation(*in.p)) {
      in.p = start;
      return 0xFFFD;
    }
    c = c << 6 | (*in.p++ & 0x3F);
  }
  static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    in.p = start;
    return 0xFFFD;
  }
  return c;
}

// A NUL-terminated UTF-8 string as UTF-16 with its NUL; input that ends first leaves the
// reader's `ok` false. Returns whether the string had no characters.
bool WideString(Reader& in, Writer& out) {
  bool none = true;
  for (;;) {
    uint8_t lead = static_cast<uint8_t>(in.Get(1));
    if (!in.ok) return none;
    if (lead == 0) break;
    none = false;
    uint32_t c = NextCodePoint(in, lead);
    if (c >= 0x10000) {
      c -= 0x10000;  // a surrogate pair, the high unit first
      out.Put((0xD800 | c >> 10) | (0xDC00 | (c & 0x3FF)) << 16, 4);
    } else {
      out.Put(c, 2);
    }
  }
  out.Put(0, 2);
  return none;
}

// A string or an ordinal. For the menu and class of the dialog an empty string is written as
// the one word 0x0000 ("none", "the standard class"), which its UTF-16 form is as well.
void StringOrOrdinal(Reader& in, Writer& out) {
  if (in.p < in.end && *in.p == OrdinalMark) {
    ++in.p;
    out.Put(WideOrdinalMark, 2);
    out.Put(in.Get(2), 2);
    return;
  }
  WideString(in, out);
}

// The face name, with the 16-bit dialog font's name replaced by Win32's alias for its own.
void FaceName(Reader& in, Writer& out) {
  static const uint8_t oldFace[] = "MS Sans Serif";  // with its NUL
  static const uint8_t newFace[] = "MS Shell Dlg";
  if (static_cast<size_t>(in.end - in.p) >= sizeof oldFace && memcmp(in.p, oldFace, sizeof oldFace) == 0) {
    in.p += sizeof oldFace;
    for (uint8_t c : newFace) out.Put(c, 2);  // with its NUL
    return;
  }
  WideString(in, out);
}

}  // namespace

unsigned ConvertDialogTemplate(const uint8_t* in, unsigned size, uint8_t* out, unsigned capacity) {
  Reader r{in, in + size, true};
  Writer w{out, 0, capacity, true};

  uint32_t style = r.Get(4);
  unsigned items = r.Get(1);
  w.Put(style, 4);
  w.Put(0, 4);             // extended style
  w.Put(items, 2);
  Copy(r, w, 8);           // x, y, cx, cy
  StringOrOrdinal(r, w);   // menu
  StringOrOrdinal(r, w);   // class
  WideString(r, w);        // caption
  if (style & DsSetFont) {
    Copy(r, w, 2);         // points
    FaceName(r, w);
  }

  for (unsigned i = 0; i < items && r.ok && w.ok; ++i) {
    w.AlignDword();
    // x, y, cx, cy and id come before the style here, behind it in Win32's item.
    uint8_t geometry[10];
    for (uint8_t& b : geometry) b = static_cast<uint8_t>(r.Get(1));
    w.Put(r.Get(4), 4);    // style
    w.Put(0, 4);           // extended style
    for (uint8_t b : geometry) w.Put(b, 1);
    uint8_t mark = r.p < r.end ? *r.p : 0;
    if (mark >= FirstPredefinedClass && mark <= LastPredefinedClass) {
      w.Put(WideOrdinalMark, 2);
      w.Put(r.Get(1), 2);
    } else if (mark & 0x80) {
      r.ok = false;  // a predefined class Win32 does not know
    } else if (WideString(r, w)) {
      r.ok = false;  // a control needs its class
    }
    StringOrOrdinal(r, w);  // text
    unsigned extra = r.Get(1);
    w.Put(extra ? extra + 2 : 0, 2);
    Copy(r, w, extra);
  }
  return r.ok && w.ok ? w.at : 0;
}

}  // namespace plat
