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
 *   loadlib NAME       load the DLL NAME by its bare name, as an unprotected program would;
 *                      exit 0 when it loaded
 *   (anything else)    write its own path into the file OVSE_TEST_MARKER names: a program
 *                      planted where it must never run
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void AppendUtf8(HANDLE file, const wchar_t* text) {
  char bytes[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written;
  if (n > 1) WriteFile(file, bytes, (DWORD)(n - 1), &written, NULL);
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
  if (argc == 3 && wcscmp(argv[1], L"loadlib") == 0) return LoadLibraryW(argv[2]) ? 0 : 1;

  wchar_t marker[512], self[512];
  if (!GetEnvironmentVariableW(L"OVSE_TEST_MARKER", marker, 512)) return 3;
  GetModuleFileNameW(NULL, self, 512);
  HANDLE file = Create(marker);
  AppendUtf8(file, self);
  CloseHandle(file);
  return 0;
}
