// ovse build INPUT -o PACKAGE [options]: a package from a folder or an existing .zip file.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "config_block.h"
#include "entry_names.h"
#include "failure.h"
#include "file_io.h"
#include "package_header.h"
#include "package_writer.h"
#include "stub_limits.h"
#include "stub_targets.h"

namespace ovse {
namespace {

struct BuildArguments {
  BuildOptions options;
  std::string input, output, caption, icon, waitModule, target, stub;
  bool noCrc = false;
  CLI::Option* captionOption = nullptr;
  CLI::Option* waitModuleOption = nullptr;
  CLI::Option* targetOption = nullptr;
  // The version strings, each an optional field of options.identity once given.
  std::vector<std::pair<CLI::Option*, std::string*>> identity;
  std::string productName, productVersion, company, fileDescription, copyright;
};

// The target and the stub image: --target's stub built into ovse, or the --stub file, whose
// own headers give the target when --target is not named (and must agree when it is).
BuildResult BuildForTarget(BuildArguments& a) {
  BuildOptions& o = a.options;
  std::optional<StubTarget> named;
  if (a.targetOption->count() > 0) named = ParseTarget(a.target);
  // Without a stub file nothing has to be read or examined, and a missing --target means
  // linux-x64.
  if (a.stub.empty()) {
    o.target = named.value_or(StubTarget::LinuxX64);
    return BuildPackage(o);
  }
  std::vector<uint8_t> image = ReadWholeFile(a.stub, 1 << 20);
  ImageKind kind = DescribeImage(image.data(), image.size());
  // An image that does not reveal its target is accepted only together with --target; otherwise
  // the run ends here, before BuildPackage is called.
  if (!named && !kind.target)
    throw Failure(a.stub + ": " + kind.description + "; name the package's target with --target");
  // The named target takes precedence over the one found in the image, and both are handed on to
  // BuildPackage. The inner fallback to LinuxX64 is not reached, since the test above has thrown
  // when neither is known.
  o.target = named.value_or(kind.target.value_or(StubTarget::LinuxX64));
  return BuildPackage(o, image);
}

void RunBuild(BuildArguments& a) {
  BuildOptions& o = a.options;
  o.input = a.input;
  o.output = a.output;
  if (a.captionOption->count() > 0) o.config.caption = a.caption;
  if (a.waitModuleOption->count() > 0) o.waitModule = a.waitModule;
  o.stubCrc = !a.noCrc;
  PackageIdentity& id = o.identity;
  std::optional<std::string>* fields[] = {&id.productName, &id.productVersion, &id.company, &id.fileDescription,
                                          &id.copyright};
  for (size_t i = 0; i < a.identity.size(); ++i)
    if (a.identity[i].first->count() > 0) *fields[i] = *a.identity[i].second;
  if (!a.icon.empty()) {
    o.iconFile = ReadWholeFile(a.icon, 1 << 20);
    o.iconPath = a.icon;
  }
  o.progress = true;
  o.warn = [](const std::string& warning) {
    std::fprintf(stderr, "ovse: warning: %s\n", Printable(warning).c_str());
  };
  BuildResult r = BuildForTarget(a);
  std::printf("%s: %zu entries, %llu bytes (stub %u, configuration %u, archive %llu)\n",
              Printable(a.output).c_str(), r.entries, static_cast<unsigned long long>(r.packageBytes),
              r.stubImageBytes, r.configBytes,
              static_cast<unsigned long long>(r.packageBytes - r.stubSize));
}

}  // namespace

void AddBuildCommand(CLI::App& app) {
  auto a = std::make_shared<BuildArguments>();
  CLI::App* cmd = app.add_subcommand(
      "build", "Build a package from a folder (its files, recursively) or an existing .zip file");
  cmd->add_option("INPUT", a->input, "Folder or .zip file to pack")->required();
  cmd->add_option("-o,--output", a->output, "Package file to write")->required();
  cmd->add_option("--intro", a->options.config.intro,
                  "Introduction shown in the dialog (at most " + std::to_string(MaxIntroChars) + " bytes)");
  cmd->add_option("--about", a->options.config.about,
                  "Text of the About box (at most " + std::to_string(MaxAboutChars) + " bytes)");
  CLI::Option* command = cmd->add_option("--command", a->options.config.command,
                                         "Command started in the extraction folder (at most " +
                                             std::to_string(MaxCommandChars) + " bytes; for a\n"
                                         "Windows target a Windows command line, see below)");
  cmd->add_flag("--no-command", a->options.noCommand,
                "No command: the package only extracts (and says so); without it a missing "
                "--command is warned about")
      ->excludes(command);
  a->captionOption = cmd->add_option("--caption", a->caption,
                                     "Dialog caption (at most " + std::to_string(MaxCaptionChars) +
                                         " bytes; empty: \"Setup\")");
  cmd->add_option("--icon", a->icon, "Icon file (.ico) shown in the dialog (and, for Windows, the program's own icon)");
  cmd->add_flag("--wait", a->options.waitMode, "After the command, wait for the user's \"Done\"");
  a->waitModuleOption = cmd->add_option("--wait-module", a->waitModule,
                                        "After the command, also wait for this module (at most " +
                                            std::to_string(MaxWaitModuleChars) + " characters)");
  cmd->add_flag("--no-crc", a->noCrc, "Leave the stub's integrity check off");
  cmd->add_option("--level", a->options.level, "Compression level of the entries, 0 (store) to 12")
      ->default_val(12)
      ->check(CLI::Range(0, 12));
  cmd->add_option("--threads", a->options.threads, "Compression threads (default: one per processor)");
  std::string targets;
  for (StubTarget t : AllStubTargets)
    targets += std::string(targets.empty() ? "" : "|") + TargetName(t) +
               (EmbeddedStubImage(t).empty() ? " (not built in)" : "");
  a->targetOption = cmd->add_option("--target", a->target,
                                    "Platform the package runs on: " + targets + "\n(default linux-x64, or what --stub is)")
      ->check(CLI::IsMember({"linux-x64", "windows-x64", "windows-x86"}));
  auto identity = [&](const char* name, std::string& field, const std::string& help) {
    a->identity.emplace_back(cmd->add_option(name, field, help), &field);
  };
  identity("--product-name", a->productName, "Windows: the version resource's ProductName (default: the caption)");
  identity("--product-version", a->productVersion,
           "Windows: ProductVersion and FileVersion, 1 to 4 numbers as 2.1.0 (default 0.0.0.0)");
  identity("--company", a->company, "Windows: CompanyName (default: none)");
  identity("--file-description", a->fileDescription, "Windows: FileDescription (default: the caption)");
  identity("--copyright", a->copyright, "Windows: LegalCopyright (default: none)");
  cmd->add_flag("--elevate", a->options.identity.elevate,
                "Windows: the manifest asks for administrator rights (requireAdministrator)");
  cmd->add_option("--stub", a->stub,
                  "Start the package with this stub image instead of ovse's own for the target");
  cmd->footer(
      "Refused, with a message and nothing written: texts longer than their buffers; every\n"
      "entry the extractor could not make under a temporary folder of up to " +
      std::to_string(TargetFolderBudgetChars) + " characters\n(names longer than " +
      std::to_string(MaxEntryNameBytes) +
      " bytes as the extractor holds them, in UTF-8, a CP437 name converted),\n"
      "names with a '..' component or ending in '/.', a file whose name is also a folder of\n"
      "another entry, symbolic links in an input ZIP, encrypted, Zip64 or other than stored\n"
      "and Deflate entries; an output that is the input ZIP or lies inside the input folder.\n"
      "For a Windows target also every name Windows cannot take safely: one with ':' (a drive\n"
      "letter or an alternate data stream), a device name (CON, PRN, AUX, NUL, CONIN$,\n"
      "CONOUT$, CLOCK$, COM0-9, LPT0-9, with any extension and in any case), a component\n"
      "ending in '.' or ' ', a character < > \" | ? * or a control character, and names that\n"
      "differ only in letter case.\n"
      "A symbolic link to a file in an input folder is packed as that file's content.\n"
      "\n"
      "The command of a Windows package is a Windows command line, handed to CreateProcess\n"
      "as it stands, with no shell: the program, then its arguments, separated by blanks.\n"
      "Put double quotes around a word that holds blanks: \"My Setup.exe\" /dir \"C:\\Program Files\".\n"
      "A backslash is an ordinary character except in front of a double quote: there it is\n"
      "doubled (a quoted folder ending in one is written \"C:\\Dir\\\\\"), and \\\" is a double\n"
      "quote inside an argument.\n"
      "\n"
      "Warned about on standard error (\"ovse: warning: ...\"; the package is still made): no\n"
      "--command (unless --no-command); a command whose program is neither in the package,\n"
      "nor an absolute path, nor found on this machine's PATH (a stand-in for the machines the\n"
      "package runs on), or is in the package but not executable; a command the extractor\n"
      "cannot split (an open quote); characters the dialog cannot draw (control characters,\n"
      "and those no font on this machine has: the package's glyphs are rendered from them) in\n"
      "--intro, --about, --caption, --command or entry names, each named as U+XXXX; empty folders, which the package does not create; two\n"
      "entries that land on one file (the same path, or for Windows a name of the short form\n"
      "Windows gives an earlier long name, PROGRA~1.TXT), of which the later replaces the earlier.\n"
      "On a terminal a long build shows a progress bar (bytes and files).\n"
      "\n"
      "A Windows package carries a version resource (U.S. English, Unicode): ProductName and\n"
      "FileDescription are the caption (\"Setup\" when it is empty, the package's file name\n"
      "without its extension when there is none) unless given, the versions 0.0.0.0 unless\n"
      "--product-version is given, OriginalFilename the package's file name; its manifest asks\n"
      "for Common Controls 6 and runs it as the invoker, or with --elevate as an administrator.");
  cmd->callback([a] { RunBuild(*a); });
}

}  // namespace ovse
