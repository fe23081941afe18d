// What `ovse build` warns about: a package that builds soundly but would fail or look wrong
// when it runs. Warnings never stop a build; each is one sentence for "ovse: warning: ".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config_block.h"
#include "zip_format.h"

namespace ovse {

// The command split into words as the extractor splits it before starting it: blanks
// separate words, '...' is literal, "..." keeps blanks and takes \ before $ ` " \ as an
// escape, \ outside quotes escapes the next character; nothing is expanded.
struct CommandWords {
  std::string refusal;  // why the extractor refuses the line ("" when it takes it)
  std::vector<std::string> words;
};
CommandWords SplitCommandWords(const std::string& command);

// The characters of a text that the dialog's fonts have no glyph for, each once, in the order
// they first occur. Texts are decoded as the fonts decode them: UTF-8, a byte outside a
// well-formed sequence taken as its Latin-1 character. Glyphs exist for U+0020..U+007E and
// U+00A0..U+00FF, and for the characters `hasGlyph` names (null: none more; ovse build asks
// the installed fonts); `lineBreaks`: the text is wrapped, so "\n" and "\r\n" break lines there.
std::vector<char32_t> UndrawableCharacters(const std::string& text, bool lineBreaks,
                                           const std::function<bool(char32_t)>& hasGlyph = nullptr);

// "U+65E5 U+672C", the names of characters as the warnings give them.
std::string CharacterNames(const std::vector<char32_t>& characters);

struct WarningInput {
  const PackageConfig* config = nullptr;
  bool noCommand = false;          // the author means a package that only extracts
  std::vector<ZipEntry> entries;   // names, flags and attributes, in the archive's order
  std::string searchPath;          // PATH of this machine, a stand-in for the target's
  // The command is split and looked up as the Linux stub does, or, when false, as the
  // Windows stub does. False also means a Windows target's names: short names (8.3) may land
  // on another entry's file.
  bool linuxCommand = true;
  // Characters beyond Latin-1 that a font of this machine has, which the package's glyphs
  // then hold (null: none).
  std::function<bool(char32_t)> hasGlyph;
};

std::vector<std::string> BuildWarnings(const WarningInput& in);

}  // namespace ovse
