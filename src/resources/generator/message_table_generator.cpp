// Build-time tool: turns the message texts (messages.txt) and the main dialog's description
// (main_dialog.dlg) into the stub's compressed message table, a C++ source with
// `messageOffsets` and one raw Deflate stream (libdeflate, best level).
//
// The decoded table is the NUL-terminated texts of slots 0 to 44 and of the slots from 46 on
// one behind the other, then the dialog template as slot 45: the template stays last, so
// that the texts are one run in front of it. The stub decodes the table once at start-up
// into its message buffer, so the generator refuses a table that would not fit there.
//
// usage: message_table_generator messages.txt main_dialog.dlg dialog_ids.h output.cpp
#include <libdeflate.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../platform/limits.h"  // MessageBufferBytes: the stub's message buffer

namespace {

constexpr unsigned TemplateSlot = 45;       // slots 0..44 and 46.. are texts
constexpr int BestLevel = 12;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// ---- Tokens: words, numbers, quoted strings with escapes, #n ordinals -------------------
struct Token {
  enum Kind { Word, Number, String, Ordinal } kind;
  std::string text;  // Word, String
  uint32_t value = 0;  // Number, Ordinal
};

std::vector<Token> Tokenize(const std::string& line, const std::string& where) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i;; ++i) {
        if (i >= line.size()) Fail(where, "unterminated string");
        char d = line[i];
        if (d == '"') break;
        if (d == '\\') {
          if (++i >= line.size()) Fail(where, "backslash at the end of the line");
          switch (line[i]) {
            case 'n': text += '\n'; break;
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            default: Fail(where, std::string("unknown escape \\") + line[i]);
          }
        } else {
          text += d;
        }
      }
      ++i;
      tokens.push_back({Token::String, text});
    } else {
      size_t end = line.find_first_of(" \t\r\"", i);
      if (end == std::string::npos) end = line.size();
      std::string word = line.substr(i, end - i);
      i = end;
      bool ordinal = word[0] == '#';
      std::string digits = ordinal ? word.substr(1) : word;
      if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0]))) {
        size_t used = 0;
        unsigned long long v = std::stoull(digits, &used, 0);
        if (used != digits.size() || v > 0xFFFFFFFFull) Fail(where, "bad number " + word);
        tokens.push_back({ordinal ? Token::Ordinal : Token::Number, "", uint32_t(v)});
      } else {
        if (ordinal) Fail(where, "bad ordinal " + word);
        tokens.push_back({Token::Word, word});
      }
    }
  }
  return tokens;
}

// Lines that are neither blank nor comments, each with its "file:line" for error messages.
std::vector<std::pair<std::string, std::vector<Token>>> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot be read");
  std::vector<std::pair<std::string, std::vector<Token>>> lines;
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string where = path + ":" + std::to_string(number);
    lines.emplace_back(where, Tokenize(line, where));
  }
  return lines;
}

// ---- Texts ----------------------------------------------------------------------------
std::vector<std::string> ReadTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (auto& [where, t] : ReadLines(path)) {
    if (t.size() != 2 || t[0].kind != Token::Number || t[1].kind != Token::String)
      Fail(where, "expected: slot \"text\"");
    // The template's slot is taken: the texts go on behind it.
    if (texts.size() == TemplateSlot) texts.emplace_back();
    if (t[0].value != texts.size())
      Fail(where, "slot " + std::to_string(t[0].value) + " out of order, expected " +
                      std::to_string(texts.size()));
    if (t[1].text.find('\0') != std::string::npos) Fail(where, "NUL inside a text");
    texts.push_back(t[1].text);
  }
  if (texts.size() < TemplateSlot)
    Fail(path, "has " + std::to_string(texts.size()) + " slots, expected at least " +
                   std::to_string(TemplateSlot));
  if (texts.size() == TemplateSlot) texts.emplace_back();
  return texts;
}

// ---- The 16-bit dialog template ---------------------------------------------------------
struct Bytes {
  std::vector<uint8_t> data;
  void Byte(uint32_t v) { data.push_back(uint8_t(v)); }
  void Word(uint32_t v) { Byte(v); Byte(v >> 8); }
  void Dword(uint32_t v) { Word(v); Word(v >> 16); }
  void Text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    Byte(0);
  }
};

constexpr uint32_t DS_SETFONT = 0x40;

uint32_t Field(const std::vector<Token>& t, size_t i, uint32_t max, const std::string& where) {
  if (i >= t.size() || t[i].kind != Token::Number) Fail(where, "expected a number");
  if (t[i].value > max) Fail(where, "number out of range");
  return t[i].value;
}

// The control ids the stub's code uses: each `constexpr int Name = N;` line of the ids header.
// The template names its controls by these, so the two cannot drift apart.
std::map<std::string, uint32_t> ReadControlIds(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot be read");
  std::map<std::string, uint32_t> ids;
  const std::regex line(R"(^\s*constexpr\s+int\s+(\w+)\s*=\s*(\d+)\s*;)");
  std::smatch m;
  for (std::string text; std::getline(in, text);)
    if (std::regex_search(text, m, line)) ids[m[1]] = static_cast<uint32_t>(std::stoul(m[2]));
  if (ids.empty()) Fail(path, "names no control id");
  return ids;
}

std::vector<uint8_t> BuildDialogTemplate(const std::string& path,
                                         const std::map<std::string, uint32_t>& ids) {
  struct Header {
    uint32_t x, y, cx, cy, style;
  };
  std::optional<Header> header;
  std::optional<std::string> caption;
  std::optional<std::pair<uint32_t, std::string>> font;
  Bytes items;
  unsigned itemCount = 0;

  for (auto& [where, t] : ReadLines(path)) {
    if (t.empty() || t[0].kind != Token::Word) Fail(where, "expected a keyword");
    const std::string& key = t[0].text;
    if (key == "DIALOG") {
      if (t.size() != 6) Fail(where, "expected: DIALOG x y width height style");
      header = Header{Field(t, 1, 0x7FFF, where), Field(t, 2, 0x7FFF, where),
                      Field(t, 3, 0x7FFF, where), Field(t, 4, 0x7FFF, where),
                      Field(t, 5, 0xFFFFFFFF, where)};
    } else if (key == "CAPTION") {
      if (t.size() != 2 || t[1].kind != Token::String) Fail(where, "expected: CAPTION \"text\"");
      caption = t[1].text;
    } else if (key == "FONT") {
      if (t.size() != 3 || t[2].kind != Token::String) Fail(where, "expected: FONT points \"face\"");
      font = {Field(t, 1, 0x7FFF, where), t[2].text};
    } else if (key == "CONTROL") {
      if (t.size() != 9) Fail(where, "expected: CONTROL id class style x y width height text");
      if (t[1].kind != Token::Word || !ids.count(t[1].text))
        Fail(where, "a control's id must be a name of the ids header");
      uint32_t id = ids.at(t[1].text);
      uint32_t style = Field(t, 3, 0xFFFFFFFF, where);
      items.Word(Field(t, 4, 0x7FFF, where));
      items.Word(Field(t, 5, 0x7FFF, where));
      items.Word(Field(t, 6, 0x7FFF, where));
      items.Word(Field(t, 7, 0x7FFF, where));
      items.Word(id);
      items.Dword(style);
      // Predefined classes are one byte with the high bit set; others a class-name string.
      if (t[2].kind == Token::Word && t[2].text == "BUTTON")
        items.Byte(0x80);
      else if (t[2].kind == Token::Word && t[2].text == "STATIC")
        items.Byte(0x82);
      else if (t[2].kind == Token::String && !t[2].text.empty() &&
               (uint8_t(t[2].text[0]) & 0x80) == 0)
        items.Text(t[2].text);
      else
        Fail(where, "class must be BUTTON, STATIC or a quoted name");
      // The text: a string, or 0xFF and a 16-bit resource ordinal.
      if (t[8].kind == Token::String) {
        items.Text(t[8].text);
      } else if (t[8].kind == Token::Ordinal && t[8].value <= 0xFFFF) {
        items.Byte(0xFF);
        items.Word(t[8].value);
      } else {
        Fail(where, "text must be a quoted string or #ordinal");
      }
      items.Byte(0);  // no creation data
      if (++itemCount > 255) Fail(where, "more than 255 controls");
    } else {
      Fail(where, "unknown keyword " + key);
    }
  }
  if (!header || !caption || !font) Fail(path, "needs DIALOG, CAPTION and FONT");
  if (!(header->style & DS_SETFONT)) Fail(path, "the style must carry DS_SETFONT for FONT");

  Bytes out;
  out.Dword(header->style);
  out.Byte(itemCount);
  out.Word(header->x);
  out.Word(header->y);
  out.Word(header->cx);
  out.Word(header->cy);
  out.Text("");  // no menu
  out.Text("");  // the standard dialog class
  out.Text(*caption);
  out.Word(font->first);
  out.Text(font->second);
  out.data.insert(out.data.end(), items.data.begin(), items.data.end());
  return out.data;
}

// ---- Output -----------------------------------------------------------------------------
std::vector<uint8_t> Compress(const std::vector<uint8_t>& table) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(BestLevel);
  if (!c) Fail("libdeflate", "no compressor");
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, table.size()));
  size_t n = libdeflate_deflate_compress(c, table.data(), table.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (n == 0) Fail("libdeflate", "compression failed");
  out.resize(n);

  // Decode it back: the stub trusts this stream completely.
  std::vector<uint8_t> check(table.size());
  size_t got = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto r = libdeflate_deflate_decompress(d, out.data(), out.size(), check.data(), check.size(), &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || got != table.size() || check != table)
    Fail("libdeflate", "the stream does not decode back to the table");
  return out;
}

std::string CppSource(const std::vector<uint16_t>& offsets, const std::vector<uint8_t>& table,
                      const std::vector<uint8_t>& compressed) {
  std::ostringstream s;
  s << "// Generated by message_table_generator from src/resources; do not edit.\n"
       "#include \"package/messages.h\"\n\n"
       "alignas(2) const uint16_t messageOffsets[MessageSlotCount] = {";
  for (size_t i = 0; i < offsets.size(); ++i) s << (i % 12 ? " " : "\n    ") << offsets[i] << ",";
  s << "\n};\n\n"
    << "const uint16_t messageTableBytes = " << table.size() << ";\n"
    << "const uint16_t compressedMessageTableBytes = " << compressed.size() << ";\n"
    << "const uint8_t compressedMessageTable[" << compressed.size() << "] = {";
  char hex[8];
  for (size_t i = 0; i < compressed.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02x,", compressed[i]);
    s << (i % 16 ? " " : "\n    ") << hex;
  }
  s << "\n};\n\nstatic_assert(" << table.size()
    << " <= MessageBufferBytes, \"the decoded table must fit the message buffer\");\n"
    << "static_assert(MessageSlotCount == " << offsets.size()
    << ", \"messages.h counts the slots of messages.txt\");\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: message_table_generator messages.txt main_dialog.dlg dialog_ids.h output.cpp\n";
    return 2;
  }
  try {
    std::vector<std::string> texts = ReadTexts(argv[1]);
    std::vector<uint8_t> dialog = BuildDialogTemplate(argv[2], ReadControlIds(argv[3]));

    std::vector<uint8_t> table;
    std::vector<uint16_t> offsets(texts.size());
    for (size_t slot = 0; slot < texts.size(); ++slot) {
      if (slot == TemplateSlot) continue;
      offsets[slot] = uint16_t(table.size());
      table.insert(table.end(), texts[slot].begin(), texts[slot].end());
      table.push_back(0);
    }
    size_t textBytes = table.size();
    offsets[TemplateSlot] = uint16_t(table.size());
    table.insert(table.end(), dialog.begin(), dialog.end());
    if (table.size() > MessageBufferBytes)
      Fail(argv[1], "the decoded table has " + std::to_string(table.size()) +
                        " bytes, more than the message buffer's " +
                        std::to_string(MessageBufferBytes));

    std::vector<uint8_t> compressed = Compress(table);
    std::string source = CppSource(offsets, table, compressed);

    // Rewrite the output only when it changes, so an edit to a comment rebuilds nothing.
    std::ifstream old(argv[4], std::ios::binary);
    std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (previous != source) {
      std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
      out << source;
      if (!out) Fail(argv[4], "cannot be written");
    }
    std::cout << "message table: " << table.size() << " bytes decoded ("
              << textBytes << " of texts, " << dialog.size() << " of dialog template), "
              << compressed.size() << " bytes compressed\n";
  } catch (const std::exception& e) {
    std::cerr << "message_table_generator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
