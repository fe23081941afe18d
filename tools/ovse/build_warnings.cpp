#include "build_warnings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "entry_names.h"
#include "file_io.h"
#include "glyph_sets.h"
#include "stub_limits.h"

namespace ovse {
namespace {

// The extractor's limit on the words of one command line, its program included.
constexpr size_t MaxCommandWords = CommandWordsMax;
// The host number for Unix that the ZIP format puts in the high byte of an entry's "version made
// by" field.
constexpr unsigned MadeByUnix = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A path as the extractor makes it from an entry's name: '/' and '\' alike, empty and "."
// components dropped; ".." stays (such an entry is refused before any warning).
std::string NormalPath(const std::string& name) {
  std::string path, part;
  // The index runs one step past the end so that the last component is flushed by the same branch
  // as the others. For example "./a//b\c/" becomes "a/b/c", and a name of only dots and separators
  // such as "./" becomes an empty string.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return path;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The Unix permissions the extracted file gets: the central record's when it was made on
// Unix (and names a regular file or no type), else those of a new file (0666 less the umask,
// never executable).
std::optional<uint32_t> UnixMode(const ZipEntry& z) {
  if ((z.versionMadeBy >> 8) != MadeByUnix) return std::nullopt;
  // Unix archivers keep st_mode in the upper 16 bits: attributes 0x81ED0000 give 0100755, whose
  // type bits 0100000 mean a regular file and whose permissions are 0755.
  uint32_t mode = z.externalAttributes >> 16;
  uint32_t type = mode & 0170000;
  if (type != 0 && type != 0100000) return std::nullopt;
  return mode & 0777;
}

bool FoundOnPath(const std::string& program, const std::string& searchPath) {
  size_t start = 0;
  for (;;) {
    size_t end = std::min(searchPath.find(':', start), searchPath.size());
    // An empty element means the current folder: this machine's, which says nothing.
    if (end > start) {
      std::string path = searchPath.substr(start, end - start) + "/" + program;
      if (IsProgramFile(path)) return true;
    }
    if (end == searchPath.size()) return false;
    start = end + 1;
  }
}

// The common ending of three warnings in CheckCommand. The PATH warning does without it, because
// the target machine may have a program that this one lacks.
const char* const CouldNotRun = "the package will fail with \"Could not run ...\" after extracting";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A Windows package's command as the Windows stub starts it: the program is the first word
// (or the quoted run at the start), a name without an extension gets ".exe", a bare name is
// looked for in the extraction folder, then System32 and PATH.
void CheckWindowsCommand(const WarningInput& in, std::vector<std::string>& out) {
  const std::string& command = in.config->command;
  std::string program;
  if (command[0] == '"')
    program = command.substr(1, command.find('"', 1) == std::string::npos ? std::string::npos
                                                                         : command.find('"', 1) - 1);
  else
    program = command.substr(0, command.find_first_of(" \t"));
  if (program.empty()) {
    out.push_back("--command holds no program; " + std::string(CouldNotRun));
    return;
  }
  std::string name = Lower(program);
  for (char& c : name)
    if (c == '\\') c = '/';
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string extension = hasExtension ? name.substr(dot) : "";
  // Documents, not programs: CreateProcess starts images only.
  const struct {
    const char* extension;
    const char* instead;
  } documents[] = {{".msi", "msiexec /i "}, {".ps1", "powershell -ExecutionPolicy Bypass -File "}, {".vbs", "wscript "}};
  for (const auto& d : documents)
    if (extension == d.extension) {
      out.push_back("--command: " + Quoted(program) + " is no program Windows can start; write \"" + d.instead +
                    program + "\" instead, or " + CouldNotRun);
      return;
    }
  if (name.find(':') != std::string::npos || name[0] == '/') return;  // the target machine's own path
  const std::string wanted = hasExtension ? name : name + ".exe";
  for (const ZipEntry& z : in.entries) {
    if (z.IsFolder()) continue;
    std::string entry = Lower(StubName(z.name, (z.flags & Utf8NameBit) != 0));
    for (char& c : entry)
      if (c == '\\') c = '/';
    if (entry == wanted || entry == name) return;
  }
  if (slash == std::string::npos) {
    static const char* const systemPrograms[] = {"cmd", "msiexec", "powershell", "wscript", "cscript", "rundll32", "regsvr32"};
    for (const char* system : systemPrograms)
      if (name == system || name == std::string(system) + ".exe") return;
  }
  out.push_back("--command: the program " + Quoted(program) +
                " is not in the package nor a program of Windows itself (a bare name is looked for "
                "in the extraction folder, then System32 and PATH); " + CouldNotRun);
}

void CheckCommand(const WarningInput& in, std::vector<std::string>& out) {
  const std::string& command = in.config->command;
  if (command.empty()) {
    if (!in.noCommand)
      out.push_back(
          "no --command: the package will only extract its files, then report \"Error, no "
          "command has been defined.\" and leave them in its temporary folder (--no-command "
          "builds such a package without this warning)");
    return;
  }
  if (!in.linuxCommand) return CheckWindowsCommand(in, out);
  CommandWords split = SplitCommandWords(command);
  if (!split.refusal.empty()) {
    out.push_back("--command " + Quoted(command) + ": " + split.refusal + "; " + CouldNotRun);
    return;
  }
  if (split.words.empty()) {
    out.push_back("--command holds no program, only blanks; " + std::string(CouldNotRun));
    return;
  }
  const std::string& program = split.words[0];
  if (program[0] == '/') return;  // an absolute path: the target machine's own program
  const bool bare = program.find('/') == std::string::npos;
  const ZipEntry* packed = nullptr;
  const std::string wanted = NormalPath(program);
  for (const ZipEntry& z : in.entries)
    if (!z.IsFolder() && NormalPath(StubName(z.name, (z.flags & Utf8NameBit) != 0)) == wanted) packed = &z;
  if (packed) {
    std::optional<uint32_t> mode = UnixMode(*packed);
    if (mode && (*mode & 0111)) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode.value_or(0));
    out.push_back("--command: the program " + Quoted(program) + " is in the package but not executable (" +
                  (mode ? "mode " + std::string(octal) : std::string("its entry carries no Unix mode")) +
                  "), so it cannot be started from the extraction folder; make it executable or "
                  "start it through its interpreter (for example \"sh " + wanted + "\")");
    return;
  }
  if (!bare) {
    out.push_back("--command: the program " + Quoted(program) +
                  " is not in the package (a path without a leading '/' is taken in the "
                  "extraction folder); " + CouldNotRun);
    return;
  }
  if (!FoundOnPath(program, in.searchPath))
    out.push_back("--command: the program " + Quoted(program) +
                  " is neither in the package nor found on this machine's PATH (taken as a "
                  "stand-in for the machines the package will run on); pack it, or name it by "
                  "an absolute path");
}

void CheckTexts(const WarningInput& in, std::vector<std::string>& out) {
  const PackageConfig& c = *in.config;
  struct Text {
    const char* option;
    const std::string* text;
    bool lineBreaks;  // wrapped over lines where it is shown
  };
  // The command is shown in the messages about it ("Could not run %s.").
  const Text texts[] = {{"--intro", &c.intro, true},
                        {"--about", &c.about, true},
                        {"--caption", c.caption ? &*c.caption : nullptr, false},
                        {"--command", &c.command, true}};
  for (const Text& t : texts) {
    if (!t.text) continue;
    std::vector<char32_t> bad = UndrawableCharacters(*t.text, t.lineBreaks, in.hasGlyph);
    if (!bad.empty())
      out.push_back(std::string(t.option) + " holds characters the dialog's fonts cannot draw " +
                    "(they show as '?'): " + CharacterNames(bad));
  }
  // Entry names appear in the status line ("Unzipping %s") and in messages.
  std::vector<std::string> named;
  size_t count = 0;
  for (const ZipEntry& z : in.entries) {
    std::string name = StubName(z.name, (z.flags & Utf8NameBit) != 0);
    std::vector<char32_t> bad = UndrawableCharacters(name, false, in.hasGlyph);
    if (bad.empty()) continue;
    if (++count <= 3) named.push_back(Quoted(Printable(name)) + " (" + CharacterNames(bad) + ")");
  }
  if (count == 0) return;
  std::string list;
  for (const std::string& n : named) list += (list.empty() ? "" : ", ") + n;
  if (count > named.size()) list += ", and " + std::to_string(count - named.size()) + " more";
  out.push_back(std::to_string(count) + (count == 1 ? " entry name holds" : " entry names hold") +
                " characters the dialog's fonts cannot draw (they show as '?' in its status "
                "line and messages; the files keep their names): " + list);
}

// Works in three passes: gather the folders that files need, gather the folder entries not among
// them, then drop those lying inside another empty folder.
void CheckEmptyFolders(const WarningInput& in, std::vector<std::string>& out) {
  std::set<std::string> needed;  // every folder on the way to a file
  for (const ZipEntry& z : in.entries) {
    if (z.IsFolder()) continue;
    std::string path = NormalPath(StubName(z.name, (z.flags & Utf8NameBit) != 0));
    // Each slash ends one ancestor: "a/b/f.txt" adds "a" and then "a/b".
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      needed.insert(path.substr(0, slash));
  }
  // A set, so a folder listed twice in the archive is reported once, and the report is in sorted
  // order.
  std::set<std::string> empty;
  for (const ZipEntry& z : in.entries) {
    if (!z.IsFolder()) continue;
    std::string path = NormalPath(StubName(z.name, (z.flags & Utf8NameBit) != 0));
    if (!path.empty() && !needed.count(path)) empty.insert(path);
  }
  // Only the outermost: an empty folder inside an empty folder goes without saying.
  std::vector<std::string> named;
  for (const std::string& path : empty) {
    bool inner = false;
    // Looks for an ancestor among the empty folders: of "x", "x/y" and "z", only "x" and "z" are
    // reported. If "x" has no entry of its own, "x/y" is reported itself.
    for (size_t slash = path.find('/'); slash != std::string::npos && !inner; slash = path.find('/', slash + 1))
      inner = empty.count(path.substr(0, slash)) != 0;
    if (!inner) named.push_back(path);
  }
  if (named.empty()) return;
  constexpr size_t Shown = 8;
  std::string list;
  for (size_t i = 0; i < std::min(named.size(), Shown); ++i)
    list += (i ? ", " : "") + Quoted(Printable(named[i]) + "/");
  if (named.size() > Shown) list += ", and " + std::to_string(named.size() - Shown) + " more";
  out.push_back(std::string(named.size() == 1 ? "an empty folder is" : "empty folders are") +
                " not created when the package runs (it makes only the folders its files need): " +
                list);
}

// Windows's short name of a long component, as far as it can be known before the files exist:
// the first six of its letters kept in upper case, "~", a number and the first three of its
// extension's ("Program Files.txt": PROGRA~1.TXT, ~2 when that one is taken). None for a
// component that is a short name itself.
struct ShortForm {
  std::string stem, extension;
};
std::optional<ShortForm> ShortFormOf(const std::string& component) {
  auto upper = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == ' ' || c == '.') continue;
      out += std::strchr("+,;=[]", c) ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  };
  size_t dot = component.rfind('.');
  std::string stem = component.substr(0, dot), extension = dot == std::string::npos ? "" : component.substr(dot + 1);
  bool isShort = stem.size() <= 8 && extension.size() <= 3 && upper(stem) == stem && upper(extension) == extension &&
                 component.find('.') == dot;
  if (isShort) return std::nullopt;
  return ShortForm{upper(stem).substr(0, 6), upper(extension).substr(0, 3)};
}

// True when `component` has the form of a short name Windows gives `longer`: a prefix of its
// short stem, "~" and digits, and its short extension.
bool IsShortFormOf(const std::string& component, const ShortForm& longer) {
  size_t tilde = component.find('~');
  if (tilde == std::string::npos || tilde == 0 || tilde > 6) return false;
  size_t dot = component.find('.');
  std::string digits = component.substr(tilde + 1, dot == std::string::npos ? std::string::npos : dot - tilde - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  };
  return same(component.substr(0, tilde), longer.stem.substr(0, tilde)) && same(extension, longer.extension);
}

// Two file entries that land on one file: the later replaces the earlier when the package
// runs (and says so). The same path, or, for Windows, a name of the form of the short name
// Windows gives an earlier long name in the same folder (names that differ only in case are
// refused for Windows before any warning).
void CheckSameFile(const WarningInput& in, std::vector<std::string>& out) {
  std::map<std::string, std::string> seen;  // path as made -> the first entry's name
  std::map<std::string, std::vector<std::pair<ShortForm, std::string>>> longNames;  // folder -> its long names
  std::vector<std::string> named;
  size_t count = 0;
  for (const ZipEntry& z : in.entries) {
    if (z.IsFolder()) continue;
    std::string name = StubName(z.name, (z.flags & Utf8NameBit) != 0);
    std::string path = NormalPath(name);
    auto [it, fresh] = seen.emplace(path, name);
    std::string clash = fresh ? "" : it->second;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string component = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!in.linuxCommand) {
      for (const auto& [form, earlier] : longNames[folder])
        if (clash.empty() && IsShortFormOf(component, form)) clash = earlier;
      if (std::optional<ShortForm> form = ShortFormOf(component)) longNames[folder].push_back({*form, name});
    }
    if (clash.empty()) continue;
    if (++count <= 3) named.push_back(Quoted(Printable(clash)) + " and " + Quoted(Printable(name)));
  }
  if (count == 0) return;
  std::string list;
  for (const std::string& n : named) list += (list.empty() ? "" : ", ") + n;
  if (count > named.size()) list += ", and " + std::to_string(count - named.size()) + " more";
  out.push_back(std::string(count == 1 ? "two entries land" : "entries land") +
                " on the same file when the package runs, the later replacing the earlier (it says so "
                "on standard error): " + list);
}

}  // namespace

// On a refusal the words found so far are returned too, so a caller has to look at refusal before
// using words.
CommandWords SplitCommandWords(const std::string& command) {
  CommandWords r;
  const char* p = command.c_str();  // the extractor reads up to a NUL
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    // Tested only when a further word begins, so blanks after the last permitted word are no
    // reason to refuse.
    if (r.words.size() == MaxCommandWords) {
      r.refusal = "more than " + std::to_string(MaxCommandWords) + " words";
      return r;
    }
    std::string word;
    // Quoted and plain pieces that touch join into one word: a"b c"'d' gives "ab cd". A pair of
    // quotes with nothing inside still makes a word, an empty one.
    while (*p && !IsBlank(*p)) {
      if (*p == '\'' || *p == '"') {
        const char quote = *p++;
        for (; *p != quote; ++p) {
          if (!*p) {
            r.refusal = std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed";
            return r;
          }
          // Skipping the backslash makes the next line add the character after it, so an escaped
          // quote does not end the loop. Before other characters the backslash stays: "\n" in
          // double quotes remains two characters.
          if (quote == '"' && *p == '\\' && (p[1] == '$' || p[1] == '`' || p[1] == '"' || p[1] == '\\')) ++p;
          word += *p;
        }
        ++p;
      } else if (*p == '\\' && p[1]) {
        word += p[1];
        p += 2;
      } else {
        word += *p++;
      }
    }
    r.words.push_back(std::move(word));
  }
  return r;
}

std::vector<char32_t> UndrawableCharacters(const std::string& text, bool lineBreaks,
                                           const std::function<bool(char32_t)>& hasGlyph) {
  std::vector<char32_t> found;
  const std::vector<char32_t> characters = DecodeCharacters(text);
  for (size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    bool drawable = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) ||
                    (c > 0xFF && hasGlyph && hasGlyph(c));
    // A line ends at "\n"; a "\r" before it (or at the very end) is dropped with the line's end.
    if (lineBreaks && (c == '\n' || (c == '\r' && (i + 1 == characters.size() || characters[i + 1] == '\n'))))
      drawable = true;
    if (!drawable && std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  return found;
}

std::string CharacterNames(const std::vector<char32_t>& characters) {
  std::string names;
  for (char32_t c : characters) {
    char name[16];
    // At least four digits, so a tab is "U+0009". Sixteen bytes hold the blank, "U+", even eight
    // digits and the NUL.
    std::snprintf(name, sizeof name, "%sU+%04X", names.empty() ? "" : " ", static_cast<unsigned>(c));
    names += name;
  }
  return names;
}

std::vector<std::string> BuildWarnings(const WarningInput& in) {
  std::vector<std::string> out;
  CheckCommand(in, out);
  CheckTexts(in, out);
  CheckEmptyFolders(in, out);
  CheckSameFile(in, out);
  return out;
}

}  // namespace ovse
