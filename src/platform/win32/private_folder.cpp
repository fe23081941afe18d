// Folders private to this run: made new by it, with a protected access list that admits only
// this user, SYSTEM and the Administrators (nothing inherited from the folder around it),
// and checked to be real folders (no reparse point) owned by this user.
#include "win32.h"

#include <aclapi.h>  // after win32.h: it brings windows.h
#include "win32_private.h"

namespace plat {

namespace {

// This user's SID and the owner the system gives the objects it makes (the Administrators
// for an elevated administrator), read from the process token once.
struct TokenSids {
  bool read;
  bool ok;
  alignas(4) BYTE user[SECURITY_MAX_SID_SIZE];
  alignas(4) BYTE owner[SECURITY_MAX_SID_SIZE];
};
TokenSids sids;

bool ReadTokenSids() {
  if (sids.read) return sids.ok;
  sids.read = true;
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  union {
    TOKEN_USER user;
    TOKEN_OWNER owner;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD n;
  sids.ok = ::GetTokenInformation(token, TokenUser, &info, sizeof info, &n) &&
            ::CopySid(SECURITY_MAX_SID_SIZE, sids.user, info.user.User.Sid) &&
            ::GetTokenInformation(token, TokenOwner, &info, sizeof info, &n) &&
            ::CopySid(SECURITY_MAX_SID_SIZE, sids.owner, info.owner.Owner);
  ::CloseHandle(token);
  return sids.ok;
}

bool WellKnownSid(WELL_KNOWN_SID_TYPE type, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
  DWORD n = SECURITY_MAX_SID_SIZE;
  return ::CreateWellKnownSid(type, nullptr, sid, &n);
}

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
    own = owner && (::EqualSid(owner, sids.user) || ::EqualSid(owner, sids.owner));
  else
    own = false;
  if (descriptor) ::LocalFree(descriptor);
  ::CloseHandle(folder);
  return own;
}

int MakePrivateFolder(const char* path) {
  wchar_t wide[WidePathChars];
  alignas(4) BYTE system[SECURITY_MAX_SID_SIZE];
  alignas(4) BYTE administrators[SECURITY_MAX_SID_SIZE];
  if (!ToWidePath(path, wide) || !ReadTokenSids() || !WellKnownSid(WinLocalSystemSid, system) ||
      !WellKnownSid(WinBuiltinAdministratorsSid, administrators))
    return -1;
  union {
    ACL acl;
    BYTE bytes[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  } list;
  SECURITY_DESCRIPTOR descriptor;
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;  // every file and folder in it
  if (!::InitializeAcl(&list.acl, sizeof list, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(&list.acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.user) ||
      !::AddAccessAllowedAceEx(&list.acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system) ||
      !::AddAccessAllowedAceEx(&list.acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, administrators) ||
      !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, &list.acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return -1;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  // Never an existing entry: CreateDirectoryW fails on anything at the path, a link included.
  if (!::CreateDirectoryW(wide, &attributes)) return -1;
  return IsOwnFolderAt(wide) ? 0 : -1;
}

bool IsOwnFolder(const char* path) {
  wchar_t wide[WidePathChars];
  return ToWidePath(path, wide) && IsOwnFolderAt(wide);
}

}  // namespace plat
