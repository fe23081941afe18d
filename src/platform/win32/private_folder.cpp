// Folders private to this run: made new by it, with a protected access list that admits only
// this user, SYSTEM and the Administrators (nothing inherited from the folder around it),
// and checked to be real folders (no reparse point) owned by this user.
#include "win32.h"

#include <aclapi.h>  // after win32.h: it brings windows.h
#include <sddl.h>
#include "win32_private.h"

namespace plat {

namespace {

// This user and the owner the system gives the objects this process makes (the
// Administrators for an elevated administrator), read from the process token once. The
// buffers hold the token's records, whose SIDs point into them.
struct TokenSids {
  bool read;
  bool ok;
  union {
    TOKEN_USER record;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } user;
  union {
    TOKEN_OWNER record;
    BYTE bytes[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  } owner;
};
TokenSids sids;

bool ReadTokenSids() {
  if (sids.read) return sids.ok;
  sids.read = true;
  HANDLE token;
  if (!::OpenProcessToken(CurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD n;
  sids.ok = ::GetTokenInformation(token, TokenUser, &sids.user, sizeof sids.user, &n) &&
            ::GetTokenInformation(token, TokenOwner, &sids.owner, sizeof sids.owner, &n);
  ::CloseHandle(token);
  return sids.ok;
}

// Full access for the folder's owner, SYSTEM and the Administrators, for the folder and
// everything made in it; protected (P): nothing comes from the folder around it. OW (owner
// rights) is whoever owns an object: this user for what this run makes. ASCII, so the A form
// of the conversion reads the very same text, at half the bytes of a wide literal. Aligned as
// its characters (the compiler would give a long array 16 bytes).
alignas(1) const char PrivateAccess[] = "D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

bool IsOwnFolderAt(const wchar_t* path) {
  if (!ReadTokenSids()) return false;
  // The folder itself, never what a link there names.
  HANDLE folder = ::CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool own = ::GetFileInformationByHandle(folder, &info) &&
             (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                 FILE_ATTRIBUTE_DIRECTORY;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (own && ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                               nullptr, nullptr, &descriptor) == ERROR_SUCCESS)
    own = owner && (::EqualSid(owner, sids.user.record.User.Sid) || ::EqualSid(owner, sids.owner.record.Owner));
  else
    own = false;
  if (descriptor) ::LocalFree(descriptor);
  ::CloseHandle(folder);
  return own;
}

int MakePrivateFolder(const char* path) {
  wchar_t wide[WidePathChars];
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ToWidePath(path, wide) || !ReadTokenSids() ||
      !::ConvertStringSecurityDescriptorToSecurityDescriptorA(PrivateAccess, SDDL_REVISION_1, &descriptor, nullptr))
    return -1;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // Never an existing entry: CreateDirectoryW fails on anything at the path, a link included.
  BOOL made = ::CreateDirectoryW(wide, &attributes);
  ::LocalFree(descriptor);
  return made && IsOwnFolderAt(wide) ? 0 : -1;
}

bool IsOwnFolder(const char* path) {
  wchar_t wide[WidePathChars];
  return ToWidePath(path, wide) && IsOwnFolderAt(wide);
}

}  // namespace plat
