// sys.ini on Windows: read with the C++ library, saved through a temporary file moved over
// the old one.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "link/port_name_file.h"
#include "link/port_name_save_steps.h"

namespace gm {
namespace port_file {

namespace {

bool IsStaleOwner(std::uint64_t pid) {
  if (pid == GetCurrentProcessId()) return true;  // saves never overlap; see SaveState
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // ERROR_INVALID_PARAMETER is how OpenProcess says that no process has this id. After any other
  // error, such as a refused access, the owner may still be running, so its file stays.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  // An ended process can still be opened while some handle to it remains. A wait of 0 ms returns
  // at once and succeeds only when the process has ended.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void RemoveStaleTemps() {
  const std::string prefix = std::string(kPortNameFile) + kSaveTempMarker;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    // FindFirstFileA ignores case and also matches short 8.3 names, so the prefix is compared
    // exactly before the tail is cut off at its length.
    if (std::strncmp(found.cFileName, prefix.c_str(), prefix.size()) != 0) continue;
    const std::uint64_t pid = TempOwnerPid(found.cFileName + prefix.size());
    if (pid != 0 && IsStaleOwner(pid)) DeleteFileA(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

bool SaveLocked(const std::string& name, std::atomic<int>* stage) {
  // The existing file must be one this process could open for writing, or it stays.
  const DWORD attributes = GetFileAttributesA(kPortNameFile);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    HANDLE existing = CreateFileA(kPortNameFile, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) return false;
    CloseHandle(existing);
  }
  // This also deletes leftovers under our own process id, so it has to run before this save
  // creates its temporary file.
  RemoveStaleTemps();
  if (!Reach(stage, kWriting)) return false;
  char temp[MAX_PATH];
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < kTempNameTries && file == INVALID_HANDLE_VALUE; ++i) {
    std::snprintf(temp, sizeof temp, "%s%s%lu.%s", kPortNameFile, kSaveTempMarker,
                  static_cast<unsigned long>(GetCurrentProcessId()), TempTail().c_str());
    // CREATE_NEW fails when the name is taken, so an existing file is not overwritten; only that
    // error is worth another tail.
    file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &written, nullptr) &&
            written == name.size() && FlushFileBuffers(file);
  // CloseHandle stands first so that it runs even after a failed write. The file was opened
  // without sharing, so it can be neither moved nor deleted until this handle is closed.
  ok = CloseHandle(file) && ok;
  // A save abandoned by now stops before the rename: the old file stays and the temporary is
  // deleted below.
  ok = ok && Reach(stage, kReplacing) &&
       MoveFileExA(temp, kPortNameFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp);
  return ok;
}

}  // namespace port_file

using namespace port_file;

std::string LoadPortName() {
  const DWORD attributes = GetFileAttributesA(kPortNameFile);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "COM1";
  std::ifstream file(kPortNameFile);
  if (!file.is_open()) return "COM1";
  std::string name;
  // The result has four characters even for a shorter file: one holding just COM gives those three
  // and then 0xFF.
  for (int i = 0; i < 4; ++i) {
    // At the end of the file every further read meets the end too; its value narrowed to
    // a byte is 0xFF.
    const int c = file.get();
    name.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace gm
