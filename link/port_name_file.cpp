#include "link/port_name_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace gm {

namespace {

// A temporary file of a save that is still under way is never this old: a save writes four
// bytes and flushes them, which takes milliseconds, seconds on a very slow disk. An older
// one is a leftover even when its process id has meanwhile gone to another program.
constexpr std::time_t kTempStaleAfterSeconds = 10 * 60;

// The state shared by all saves of the process. Made once and never destroyed, so that a
// background save still running while the process ends never meets a destroyed lock.
struct SaveState {
  // Held for the whole of each save: no two saves of this process overlap, so none of its
  // own temporary files can belong to a save under way while another save holds it.
  std::mutex save_lock;

  std::mutex queue_lock;
  std::condition_variable idle;
  std::string pending;
  bool has_pending = false;
  bool worker_busy = false;  // a worker thread is saving or about to
  std::thread worker;
};

SaveState& State() {
  static SaveState* const state = new SaveState;
  return *state;
}

// The tail a temporary file name has after "<file><marker>": a decimal process id, a dot
// and the six letters or digits that made the name unique. Gives the process id, or 0.
unsigned long TempOwnerPid(const char* tail) {
  const char* p = tail;
  unsigned long pid = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 10) {
    pid = pid * 10 + static_cast<unsigned long>(*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || *p != '.') return 0;
  ++p;
  for (int i = 0; i < 6; ++i, ++p) {
    const bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if (!letter && !(*p >= '0' && *p <= '9')) return 0;
  }
  return *p == '\0' ? pid : 0;
}

}  // namespace

#ifdef _WIN32

namespace {

bool IsStaleOwner(unsigned long pid) {
  if (pid == GetCurrentProcessId()) return true;  // saves never overlap; see SaveState
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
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
    if (std::strncmp(found.cFileName, prefix.c_str(), prefix.size()) != 0) continue;
    const unsigned long pid = TempOwnerPid(found.cFileName + prefix.size());
    if (pid != 0 && IsStaleOwner(pid)) DeleteFileA(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

bool SaveLocked(const std::string& name) {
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
  RemoveStaleTemps();
  static unsigned counter = 0;
  char temp[MAX_PATH];
  std::snprintf(temp, sizeof temp, "%s%s%lu.%06u", kPortNameFile, kSaveTempMarker,
                static_cast<unsigned long>(GetCurrentProcessId()), ++counter % 1000000u);
  HANDLE file =
      CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &written, nullptr) &&
            written == name.size() && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExA(temp, kPortNameFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp);
  return ok;
}

}  // namespace

std::string LoadPortName() {
  const DWORD attributes = GetFileAttributesA(kPortNameFile);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "COM1";
  std::ifstream file(kPortNameFile);
  if (!file.is_open()) return "COM1";
  std::string name;
  for (int i = 0; i < 4; ++i) {
    // At the end of the file every further read meets the end too; its value narrowed to
    // a byte is 0xFF.
    const int c = file.get();
    name.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  return name;
}

#else

namespace {

// Whether the process of a temporary file's name can no longer be saving into it.
bool IsStaleOwner(unsigned long pid) {
  if (pid == static_cast<unsigned long>(getpid())) return true;  // see SaveState
  if (pid > 0x7FFFFFFFul) return true;                           // no process has such an id
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that killed saves left beside `base` in `dir`, and nothing
// else: only regular files of this user whose names have exactly our form, and of those
// only the ones whose saving process is gone or that are older than any save takes. A
// temporary file of a live save in another process is left to that save.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dir_fd = dirfd(listing);
  const std::string prefix = base + kSaveTempMarker;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const unsigned long pid = TempOwnerPid(entry->d_name + prefix.size());
    if (pid == 0) continue;
    struct stat st {};
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (IsStaleOwner(pid) || now - st.st_mtime > kTempStaleAfterSeconds) {
      (void)unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  closedir(listing);
}

struct ExistingFile {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether the file at `path` may be replaced: it is absent, or it is a regular file that
// this process could open for writing, as a plain write in place would. Anything else (a
// write-protected file, a directory, a FIFO, a device) is not ours to replace.
bool MayReplace(const char* path, ExistingFile& existing) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT;
  // Looked at before the open: opening a device for writing can already change it.
  if (!S_ISREG(st.st_mode)) return false;
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
    // Another program holds a lease on the file (a file server does for its clients) and
    // has been asked to let go: wait for it, as any open for writing does. This runs on
    // the saving thread, never on the window's.
    fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  // What was opened decides, should the name have changed hands since the look above.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return false;
  existing.exists = true;
  existing.mode = st.st_mode & 07777;
  existing.uid = st.st_uid;
  existing.gid = st.st_gid;
  return true;
}

// Gives the new file the old one's owner where the process may, and then its mode (a
// change of owner clears the set-id bits, so the mode comes last).
bool TakeOverAttributes(int fd, const ExistingFile& existing) {
  if (!existing.exists) return fchmod(fd, 0644) == 0;
  if (existing.uid != geteuid() || existing.gid != getegid()) {
    if (fchown(fd, existing.uid, existing.gid) != 0) {
      // An ordinary user cannot give a file away, but may still keep the old group.
      (void)fchown(fd, static_cast<uid_t>(-1), existing.gid);
    }
  }
  return fchmod(fd, existing.mode) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Flushes the directory, so that the rename survives a power cut too. A file system that
// cannot flush a directory at all (EINVAL) keeps its own rules; only a failed write counts.
bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = fsync(fd) == 0 || errno != EIO;
  close(fd);
  return ok;
}

bool SaveLocked(const std::string& name) {
  // The file to replace: sys.ini, or the file its link leads to, so that a link that a
  // technician made stays a link. A link that leads nowhere is left as it is.
  std::string target = kPortNameFile;
  std::string dir = ".";
  std::string base = kPortNameFile;
  struct stat link_st {};
  if (lstat(kPortNameFile, &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    char* resolved = realpath(kPortNameFile, nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
    const std::size_t slash = target.rfind('/');
    dir = slash == 0 ? "/" : target.substr(0, slash);
    base = target.substr(slash + 1);
  }

  ExistingFile existing;
  if (!MayReplace(target.c_str(), existing)) return false;
  RemoveStaleTemps(dir, base);

  std::string temp = dir + "/" + base + kSaveTempMarker + std::to_string(getpid()) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, name) && TakeOverAttributes(fd, existing) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  return SyncDirectory(dir);
}

}  // namespace

std::string LoadPortName() {
  // Only a regular file holds a remembered choice. Whatever else may stand under the name
  // (a FIFO whose open would wait for a writer, a device, a directory, a socket) counts as
  // no file. The name is looked at before anything is opened: opening a device can change
  // it already (a serial line raises its modem lines).
  struct stat st {};
  if (stat(kPortNameFile, &st) != 0 || !S_ISREG(st.st_mode)) return "COM1";
  // Should the name change hands between the look and the open, a non-blocking open cannot
  // wait on what took its place, and what was opened is checked again.
  const int fd = open(kPortNameFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "COM1";
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "COM1";
  }
  // Four bytes are all the name has; the rest of the file is never read.
  char bytes[4];
  std::size_t got = 0;
  bool failed = false;
  while (got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = n < 0;
      break;
    }
  }
  close(fd);
  // A file that cannot be read at all counts as no file, like one that cannot be opened.
  if (failed && got == 0) return "COM1";
  // At the end of the file every further read meets the end too; its value narrowed to a
  // byte is 0xFF.
  std::string name(bytes, got);
  name.append(sizeof bytes - got, '\xFF');
  return name;
}

#endif

bool SavePortName(const std::string& name) {
  std::lock_guard<std::mutex> hold(State().save_lock);
  return SaveLocked(name);
}

namespace {

// The background worker: saves the waiting choice until none waits any more.
void DrainSaves() {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  while (state.has_pending) {
    const std::string name = std::move(state.pending);
    state.has_pending = false;
    lock.unlock();
    (void)SavePortName(name);  // a failed save keeps the previous choice; nothing to show
    lock.lock();
  }
  state.worker_busy = false;
  state.idle.notify_all();
}

}  // namespace

void SavePortNameInBackground(const std::string& name) {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  state.pending = name;
  state.has_pending = true;
  if (state.worker_busy) return;  // the running worker takes it next
  // A worker that is no longer busy has finished its work and only has to return.
  if (state.worker.joinable()) state.worker.join();
  state.worker_busy = true;
  try {
    state.worker = std::thread(DrainSaves);
  } catch (const std::system_error&) {
    // No thread to be had: save here rather than lose the choice.
    state.worker_busy = false;
    state.has_pending = false;
    lock.unlock();
    (void)SavePortName(name);
  }
}

bool FinishPortNameSaves(int timeout_ms) {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  const auto done = [&state] { return !state.worker_busy; };
  if (timeout_ms < 0) {
    state.idle.wait(lock, done);
  } else if (!state.idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
    return false;
  }
  if (state.worker.joinable()) state.worker.join();
  return true;
}

}  // namespace gm
