// The 16-bit dialog template turned into a Win32 DLGTEMPLATE (layouts in the header). One
// forward pass over the input with a reader that never passes `size`, and a writer that never
// passes `capacity`: either running out ends the conversion with 0.
#include "dialog_template.h"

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
  uint8_t Byte() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  uint16_t Word() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
};

struct Writer {
  uint8_t* out;
  unsigned at;
  unsigned capacity;
  bool ok;
  void Byte(uint8_t v) {
    if (at < capacity)
      out[at++] = v;
    else
      ok = false;
  }
  void Word(uint16_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  void Dword(uint32_t v) {
    Word(static_cast<uint16_t>(v));
    Word(static_cast<uint16_t>(v >> 16));
  }
  void AlignDword() {
    while ((at & 3) && ok) Byte(0);  // a full buffer stops it: Byte no longer moves `at`
  }
};

void Copy(Reader& in, Writer& out, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.Byte(in.Byte());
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

// A NUL-terminated UTF-8 string as UTF-16 with its NUL; returns false when the input ends first.
// `empty` tells whether it had no characters.
bool WideString(Reader& in, Writer& out, bool* empty = nullptr) {
  bool none = true;
  for (;;) {
    uint8_t lead = in.Byte();
    if (!in.ok) return false;
    if (lead == 0) break;
    none = false;
    uint32_t c = NextCodePoint(in, lead);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.Word(static_cast<uint16_t>(0xD800 | c >> 10));
      out.Word(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.Word(static_cast<uint16_t>(c));
    }
  }
  if (empty) *empty = none;
  out.Word(0);
  return true;
}

// A string or an ordinal. For the menu and class of the dialog an empty string is written as
// the one word 0x0000 ("none", "the standard class"), which its UTF-16 form is as well.
void StringOrOrdinal(Reader& in, Writer& out) {
  if (in.p < in.end && *in.p == OrdinalMark) {
    ++in.p;
    out.Word(WideOrdinalMark);
    out.Word(in.Word());
    return;
  }
  if (!WideString(in, out)) in.ok = false;
}

// The face name, with the 16-bit dialog font's name replaced by Win32's alias for its own.
void FaceName(Reader& in, Writer& out) {
  static const char oldFace[] = "MS Sans Serif";
  static const char newFace[] = "MS Shell Dlg";
  const uint8_t* start = in.p;
  unsigned i = 0;
  while (in.p + i < in.end && oldFace[i] && in.p[i] == static_cast<uint8_t>(oldFace[i])) ++i;
  if (oldFace[i] == 0 && in.p + i < in.end && in.p[i] == 0) {
    in.p += i + 1;
    for (const char* f = newFace; *f; ++f) out.Word(static_cast<uint8_t>(*f));
    out.Word(0);
    return;
  }
  in.p = start;
  if (!WideString(in, out)) in.ok = false;
}

}  // namespace

unsigned ConvertDialogTemplate(const uint8_t* in, unsigned size, uint8_t* out, unsigned capacity) {
  Reader r{in, in + size, true};
  Writer w{out, 0, capacity, true};

  uint32_t style = r.Word();
  style |= static_cast<uint32_t>(r.Word()) << 16;
  unsigned items = r.Byte();
  w.Dword(style);
  w.Dword(0);
  w.Word(static_cast<uint16_t>(items));
  Copy(r, w, 8);           // x, y, cx, cy
  StringOrOrdinal(r, w);   // menu
  StringOrOrdinal(r, w);   // class
  if (!WideString(r, w)) r.ok = false;  // caption
  if (style & DsSetFont) {
    Copy(r, w, 2);         // points
    FaceName(r, w);
  }

  for (unsigned i = 0; i < items && r.ok && w.ok; ++i) {
    w.AlignDword();
    uint16_t x = r.Word(), y = r.Word(), cx = r.Word(), cy = r.Word(), id = r.Word();
    uint32_t itemStyle = r.Word();
    itemStyle |= static_cast<uint32_t>(r.Word()) << 16;
    w.Dword(itemStyle);
    w.Dword(0);
    w.Word(x);
    w.Word(y);
    w.Word(cx);
    w.Word(cy);
    w.Word(id);
    if (r.p < r.end && *r.p >= FirstPredefinedClass && *r.p <= LastPredefinedClass) {
      w.Word(WideOrdinalMark);
      w.Word(r.Byte());
    } else if (r.p < r.end && (*r.p & 0x80)) {
      r.ok = false;  // a predefined class Win32 does not know
    } else {
      bool empty;
      if (!WideString(r, w, &empty) || empty) r.ok = false;  // a control needs its class
    }
    StringOrOrdinal(r, w);  // text
    unsigned extra = r.Byte();
    w.Word(static_cast<uint16_t>(extra ? extra + 2 : 0));
    Copy(r, w, extra);
  }
  return r.ok && w.ok ? w.at : 0;
}

}  // namespace plat
