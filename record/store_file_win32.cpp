// The store's file rules on Windows: the per-user application data folder, files created
// exclusively, never opened through a link (a reparse point), never used when another user
// owns them.
#include <aclapi.h>
#include <windows.h>

#include <string>

#include "record/store_file.h"

namespace gm::record {

namespace {

// Converts in two calls: the first, with no buffer, returns the length needed, the second fills a
// string of that length. The length is passed explicitly, so no terminator is counted, and empty
// text gives size 0 and comes back as an empty string.
std::wstring Wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD error) {
  return "error " + std::to_string(error);
}

// Owns a handle from CreateFileW, which reports failure as INVALID_HANDLE_VALUE, not null; ok()
// and the destructor test for that value. Copying is deleted because two owners would close the
// same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// The file itself, never what a reparse point leads to; only to look at it.
HANDLE OpenToLook(const std::wstring& path) {
  // READ_CONTROL is needed to read the owner, FILE_READ_ATTRIBUTES to read the link count and file
  // index. Full sharing lets the look succeed while another handle has the file open for reading
  // or writing. CreateFileW needs the backup flag to open a directory.
  return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the owner of the file held by `file` is this process's user (or a group of its
// token, as Administrators is for an elevated administrator's files). A file system that
// keeps no owners (FAT) has nobody to compare with: accepted. `owner` names the owner.
bool OwnedByUs(HANDLE file, std::string& owner) {
  PSID owner_sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner_sid, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return true;
  bool ours = true;
  if (owner_sid != nullptr) {
    BOOL member = FALSE;
    // With a null token the check uses the caller's own token and counts enabled groups as well as
    // the user.
    ours = CheckTokenMembership(nullptr, owner_sid, &member) && member;
    if (!ours) {
      HANDLE token = nullptr;
      if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // Large enough for a TOKEN_USER and the SID stored behind it, as a SID takes at most 68
        // bytes.
        char buffer[256];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
          ours = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner_sid);
        CloseHandle(token);
      }
    }
    if (!ours) {
      wchar_t name[256];
      wchar_t domain[256];
      DWORD name_size = 256;
      DWORD domain_size = 256;
      SID_NAME_USE use;
      // The lookup fails for a SID with no account name to be found, such as one whose account was
      // deleted; the general wording then stands in.
      owner = LookupAccountSidW(nullptr, owner_sid, name, &name_size, domain, &domain_size, &use)
                  ? Utf8(name)
                  : "another user";
    }
  }
  // owner_sid points into this descriptor, so it may be freed only after the last comparison and
  // name lookup.
  LocalFree(descriptor);
  return ours;
}

// Applies the rules to one path, cheapest first: attributes by name, then what needs an open
// handle. `shown` is the text for messages. `identity` may be null, and is filled in only after
// the checks have passed.
StoreStatus Judge(const std::wstring& wide, const std::string& shown, FileIdentity* identity) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return StoreStatus::Fail(StoreFault::kMissing, "there is no record at " + shown + " yet");
  // Tested before the directory bit because a junction carries both attributes and should be
  // reported as a link. GetFileAttributesW describes the link itself, not its target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             shown +
                                 " is a link: a record is never opened through a link; name "
                                 "the file itself with --db FILE");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             shown + " is a directory, not a record; it is left as it is");
  const Handle file(OpenToLook(wide));
  if (!file.ok())
    return StoreStatus::Fail(StoreFault::kFailed,
                             "cannot look at " + shown + ": " + ErrorText(GetLastError()));
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    return StoreStatus::Fail(StoreFault::kNotOurs, shown + " is not a file; it is left as it is");
  std::string owner;
  if (!OwnedByUs(file.get(), owner))
    return StoreStatus::Fail(StoreFault::kOtherUser,
                             shown + " belongs to " + owner +
                                 ": another user's record is never read or written; name a "
                                 "record of your own with --db FILE");
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info)) {
    if (info.nNumberOfLinks > 1)
      return StoreStatus::Fail(StoreFault::kNotOurs,
                               shown + " has other names (hard links): it is not used as a record");
    // The volume serial and the 64-bit file index together tell one file from another. The index
    // is joined from two halves: high 1 and low 5 give 4294967301. Widening before the shift keeps
    // the high half from being lost.
    if (identity != nullptr)
      *identity = {info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  return StoreStatus::Ok();
}

}  // namespace

bool DefaultStorePath(std::string& path, std::string& why) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
  // On success the result is the length without the terminator; if the buffer is too small it is
  // the size required, so MAX_PATH or more means that `folder` holds no usable text.
  if (length == 0 || length >= MAX_PATH) {
    why = "LOCALAPPDATA is not set: name a record with --db FILE";
    return false;
  }
  path = Utf8(std::wstring(folder, length)) + "\\gasmeter\\record.db";
  return true;
}

// Judges an existing file, or creates an empty one when `create` is set; without it a missing file
// comes back as kMissing and nothing is made on disk. `created` is true only if this call made the
// file, and `identity` lets IsSameFile recognise it later.
StoreStatus PrepareStoreFile(const std::string& path, bool create, bool make_directory,
                             bool& created, FileIdentity& identity) {
  created = false;
  const std::size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  // CreateDirectoryW makes just the last level, so the parent has to exist. A directory that is
  // already there is no error.
  if (create && make_directory && !CreateDirectoryW(Wide(dir).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return StoreStatus::Fail(StoreFault::kFailed,
                             "cannot make the directory " + dir + ": " + ErrorText(GetLastError()));
  const std::wstring wide = Wide(path);
  // The second round is for a file that appears between Judge and CreateFileW: creation then fails
  // with ERROR_FILE_EXISTS, and the newcomer is judged like any existing file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    StoreStatus judged = Judge(wide, path, &identity);
    if (judged.fault != StoreFault::kMissing) {
      if (!judged.ok()) return judged;
      // SQLite finds these companions by name beside the database, so a link or another user's
      // file in their place would be used along with it. They must pass the same rules, though
      // each may be missing.
      for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        StoreStatus side = Judge(Wide(path + suffix), path + suffix, nullptr);
        if (!side.ok() && side.fault != StoreFault::kMissing) return side;
      }
      return judged;
    }
    if (!create) return judged;
    // CREATE_NEW makes the test for existence and the creation one step, so an existing file is
    // never truncated or taken over. Share mode 0 keeps others from opening it until the handle is
    // closed.
    HANDLE made = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      return StoreStatus::Fail(error == ERROR_DISK_FULL ? StoreFault::kFull : StoreFault::kFailed,
                               "cannot create " + path + ": " + ErrorText(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Read from the handle that made the file, before it is closed, so the identity belongs to
    // that file and not to whatever the path may name afterwards.
    if (GetFileInformationByHandle(made, &info))
      identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    CloseHandle(made);
    created = true;
    return StoreStatus::Ok();
  }
  return StoreStatus::Fail(StoreFault::kFailed, "cannot create " + path);
}

// Runs the whole of Judge again, so a path that now leads to a link, a directory or another user's
// file gives false, as does a missing one.
bool IsSameFile(const std::string& path, const FileIdentity& identity) {
  FileIdentity now;
  return Judge(Wide(path), path, &now).ok() && now.device == identity.device &&
         now.inode == identity.inode;
}

StoreStatus SetStoreAside(const std::string& path, const std::string& suffix) {
  // The database goes last, so if moving a companion fails the database itself is still at its old
  // path. Files moved before the failure are not moved back.
  for (const char* side : {"-wal", "-shm", "-journal", ""}) {
    const std::wstring from = Wide(path + side);
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // The suffix goes before the companion's ending: with ".old", "record.db-wal" becomes
    // "record.db.old-wal", which still matches the moved database "record.db.old". Without the
    // replace flag, an existing target makes the move fail rather than be overwritten.
    if (!MoveFileExW(from.c_str(), Wide(path + suffix + side).c_str(), MOVEFILE_WRITE_THROUGH))
      return StoreStatus::Fail(StoreFault::kFailed, "cannot move " + path + side +
                                                        " aside: " + ErrorText(GetLastError()));
  }
  return StoreStatus::Ok();
}

// Gives "you" for a file that cannot be opened too; another name comes back only when OwnedByUs
// found a different owner.
std::string OwnerName(const std::string& path) {
  const Handle file(OpenToLook(Wide(path)));
  std::string owner;
  if (!file.ok() || OwnedByUs(file.get(), owner)) return "you";
  return owner;
}

bool FileHasContent(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Both halves of the size count: a file of exactly 4 GiB has a low half of 0. A missing file
  // gives false.
  return GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) != 0 &&
         (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

}  // namespace gm::record
