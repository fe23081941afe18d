/* A DLL planted beside a package under the name of one the system loads for it: once loaded, it
 * writes its own path into the file OVSE_TEST_MARKER names, with ".dll" behind that name.
 * Compiled at test time by the Wine tests. */
#include <wchar.h>
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[512], path[512];
  DWORD n = GetEnvironmentVariableW(L"OVSE_TEST_MARKER", marker, 500);
  if (n == 0 || n >= 500) return TRUE;
  wcscat(marker, L".dll");
  GetModuleFileNameW(self, path, 512);
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    char bytes[1024];
    int len = WideCharToMultiByte(CP_UTF8, 0, path, -1, bytes, sizeof bytes, NULL, NULL);
    DWORD written;
    if (len > 1) WriteFile(file, bytes, (DWORD)(len - 1), &written, NULL);
    CloseHandle(file);
  }
  return TRUE;
}
