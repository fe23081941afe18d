/* The Windows program the Wine tests run inside packages, beside them and next to them,
 * compiled at test time for the architecture under test. Its first argument says what to do:
 *
 *   record LOG STATUS  write its folder, its own path and the two data files it finds there
 *                      into LOG (UTF-8), then exit with STATUS
 *   cancel LOG         find the package's dialog, write "found" into LOG, click its Cancel (as
 *                      a person would while this command runs), then stay 2 s and exit 0
 *   keys               press a key in the package's dialog every 50 ms until the dialog is
 *                      gone (at most 60 s): during an extraction that asks the abort question
 *   click ID           send the package's dialog the command ID (1 "&Setup", 2 "Cancel"), as
 *                      a click on that button does; exit 1 when there is no dialog within 10 s
 *   sleep SECONDS      stay that long, then exit 0 (a command that an ended run must end)
 *   hold FILE SECONDS  open FILE for reading, sharing it for reading alone (nobody may delete
 *                      or change it meanwhile), stay that long, then exit 0
 *   loadlib NAME       load the DLL NAME by its bare name, as an unprotected program would;
 *                      exit 0 when it loaded
 *   args LOG ...       write into LOG, each record ended by a NUL: "line=" its command line
 *                      as it came, "word=" each word behind LOG as CommandLineToArgvW reads
 *                      them, "argv=" each as the C runtime read them, "cwd=" its folder, and
 *                      "OVSE_PACKAGE=", "OVSE_LAUNCH_DIR=" when they are set; exit 0
 *   split LOG LINE     write the words CommandLineToArgvW reads from LINE, a whole command
 *                      line with a program's name in front, into LOG ("word=" and a NUL
 *                      behind each, the name left out): the system's own reading
 *   launch PROGRAM LINE  start PROGRAM with exactly LINE as its command line (a program's
 *                      name in front), handing on the standard handles; exit with its status
 *                      (255 when it could not start, 254 when it still ran after 120 s)
 *   renamed PROGRAM NEWNAME  start PROGRAM /AUTO suspended, handing on the standard handles,
 *                      move its file to NEWNAME, then let it run; exit with its status (255
 *                      when it could not start or be moved, 254 when it still ran after 120 s)
 *   (anything else)    write its own path into the file OVSE_TEST_MARKER names: a program
 *                      planted where it must never run
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

static void AppendUtf8(HANDLE file, const wchar_t* text) {
  char bytes[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written;
  if (n > 1) WriteFile(file, bytes, (DWORD)(n - 1), &written, NULL);
}

/* "key=value" and a NUL behind it. */
static void Record(HANDLE file, const wchar_t* key, const wchar_t* value) {
  AppendUtf8(file, key);
  AppendUtf8(file, L"=");
  AppendUtf8(file, value);
  DWORD written;
  WriteFile(file, "", 1, &written, NULL);
}

static HANDLE Create(const wchar_t* path) {
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* The file's first line, or "<missing>". */
static void FirstLine(const wchar_t* path, wchar_t* out, int size) {
  char bytes[512] = {0};
  DWORD got = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    wcscpy(out, L"<missing>");
    return;
  }
  ReadFile(file, bytes, sizeof bytes - 1, &got, NULL);
  CloseHandle(file);
  bytes[strcspn(bytes, "\r\n")] = 0;
  MultiByteToWideChar(CP_UTF8, 0, bytes, -1, out, size);
}

static BOOL CALLBACK IsPackageDialog(HWND window, LPARAM found) {
  wchar_t cls[64], title[256];
  GetClassNameW(window, cls, 64);
  GetWindowTextW(window, title, 256);
  if (wcscmp(cls, L"#32770") == 0 && wcsncmp(title, L"Orvane Self-Extractor [", 23) == 0) {
    *(HWND*)found = window;
    return FALSE;
  }
  return TRUE;
}

static HWND PackageDialog(void) {
  HWND found = NULL;
  EnumWindows(IsPackageDialog, (LPARAM)&found);
  return found;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && wcscmp(argv[1], L"record") == 0) {
    wchar_t line[1024], text[512];
    HANDLE log = Create(argv[2]);
    GetCurrentDirectoryW(512, text);
    swprintf(line, 1024, L"cwd=%ls\n", text);
    AppendUtf8(log, line);
    GetModuleFileNameW(NULL, text, 512);
    swprintf(line, 1024, L"exe=%ls\n", text);
    AppendUtf8(log, line);
    FirstLine(L"data\\a.txt", text, 512);
    swprintf(line, 1024, L"a=%ls\n", text);
    AppendUtf8(log, line);
    FirstLine(L"data\\sub\\deep.txt", text, 512);
    swprintf(line, 1024, L"deep=%ls\n", text);
    AppendUtf8(log, line);
    CloseHandle(log);
    return _wtoi(argv[3]);
  }
  if (argc == 3 && wcscmp(argv[1], L"cancel") == 0) {
    HWND dialog = NULL;
    for (int i = 0; i < 200 && !(dialog = PackageDialog()); ++i) Sleep(50);
    HANDLE log = Create(argv[2]);
    AppendUtf8(log, dialog ? L"found\n" : L"no dialog\n");
    CloseHandle(log);
    if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    Sleep(2000);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"keys") == 0) {
    BOOL seen = FALSE;
    for (int i = 0; i < 1200; ++i) {
      HWND dialog = PackageDialog();
      if (dialog) {
        seen = TRUE;
        PostMessageW(dialog, WM_KEYDOWN, 'X', 0x00000001);
      } else if (seen) {
        return 0;
      }
      Sleep(50);
    }
    return 1;
  }
  if (argc == 3 && wcscmp(argv[1], L"click") == 0) {
    HWND dialog = NULL;
    for (int i = 0; i < 200 && !(dialog = PackageDialog()); ++i) Sleep(50);
    if (!dialog) return 1;
    PostMessageW(dialog, WM_COMMAND, (WPARAM)_wtoi(argv[2]), 0);
    return 0;
  }
  if (argc == 3 && wcscmp(argv[1], L"sleep") == 0) {
    Sleep((DWORD)_wtoi(argv[2]) * 1000);
    return 0;
  }
  if (argc == 4 && wcscmp(argv[1], L"hold") == 0) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    Sleep((DWORD)_wtoi(argv[3]) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (argc == 3 && wcscmp(argv[1], L"loadlib") == 0) return LoadLibraryW(argv[2]) ? 0 : 1;
  if (argc >= 3 && wcscmp(argv[1], L"args") == 0) {
    static wchar_t text[32768];
    const wchar_t* line = GetCommandLineW();
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line, &count);
    HANDLE log = Create(argv[2]);
    Record(log, L"line", line);
    for (int i = 3; words && i < count; ++i) Record(log, L"word", words[i]);
    for (int i = 3; i < argc; ++i) Record(log, L"argv", argv[i]);  /* as the C runtime read them */
    GetCurrentDirectoryW(32768, text);
    Record(log, L"cwd", text);
    static const wchar_t* const names[] = {L"OVSE_PACKAGE", L"OVSE_LAUNCH_DIR"};
    for (int i = 0; i < 2; ++i) {
      SetLastError(0);
      DWORD n = GetEnvironmentVariableW(names[i], text, 32768);
      if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) Record(log, names[i], n < 32768 ? text : L"<long>");
    }
    CloseHandle(log);
    return 0;
  }
  if (argc == 4 && wcscmp(argv[1], L"split") == 0) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(argv[3], &count);
    HANDLE log = Create(argv[2]);
    for (int i = 1; words && i < count; ++i) Record(log, L"word", words[i]);
    CloseHandle(log);
    return words ? 0 : 1;
  }
  if (argc == 4 && wcscmp(argv[1], L"launch") == 0) {
    static wchar_t line[32768];
    wcsncpy(line, argv[3], 32767);
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessW(argv[2], line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started)) return 255;
    /* Bounded: a hung package is ended here rather than outlive the test. */
    if (WaitForSingleObject(started.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 254);
    DWORD code = 255;
    GetExitCodeProcess(started.hProcess, &code);
    return (int)code;
  }
  if (argc == 4 && wcscmp(argv[1], L"renamed") == 0) {
    static wchar_t line[32768];
    swprintf(line, 32768, L"\"%ls\" /AUTO", argv[2]);
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessW(argv[2], line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &started))
      return 255;
    if (!MoveFileW(argv[2], argv[3])) {
      TerminateProcess(started.hProcess, 255);
      return 255;
    }
    ResumeThread(started.hThread);
    if (WaitForSingleObject(started.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 254);
    DWORD code = 255;
    GetExitCodeProcess(started.hProcess, &code);
    return (int)code;
  }

  wchar_t marker[512], self[512];
  if (!GetEnvironmentVariableW(L"OVSE_TEST_MARKER", marker, 512)) return 3;
  GetModuleFileNameW(NULL, self, 512);
  HANDLE file = Create(marker);
  AppendUtf8(file, self);
  CloseHandle(file);
  return 0;
}
