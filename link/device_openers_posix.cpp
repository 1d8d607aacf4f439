#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/device_openers.h"
#include "link/pty_device.h"

namespace gm {

namespace {

// What a descriptor in /proc/PID/fd leads to, compared by path: the system names an open
// device by the path of its node, whatever link it was opened through. A readlink is all
// it takes; a stat of every descriptor would double the time of a look through a busy
// machine's processes, and could wait on a file of a network or user-space file system.
enum class Target { kOther, kDevice, kPtyMaster };

Target TargetOf(int fd_dir, const char* entry, const char* device_path, bool pty) {
  char target[PATH_MAX];
  const ssize_t n = readlinkat(fd_dir, entry, target, sizeof target - 1);
  if (n <= 5 || std::strncmp(target, "/dev/", 5) != 0) return Target::kOther;
  target[n] = '\0';
  if (std::strcmp(target, device_path) == 0) return Target::kDevice;
  if (pty && (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0)) {
    return Target::kPtyMaster;
  }
  return Target::kOther;
}

long MasterIndex(long pid, long fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/fdinfo/%ld", pid, fd);
  char text[512];
  if (!ReadSmallFile(path, text, sizeof text)) return -1;
  const char* at = std::strstr(text, "tty-index:");
  return at != nullptr ? std::strtol(at + 10, nullptr, 10) : -1;
}

struct ProcessUse {
  bool device = false;
  bool master = false;  // holds the master of the pty that the device is
};

// What process `pid` holds of the device, leaving out `skip_fd` (-1: none). False when its
// descriptors cannot be seen (gone by now, or another user's process seen by an ordinary
// user).
bool LookAtProcess(long pid, const char* device_path, long pty, long skip_fd, ProcessUse& use) {
  char fd_path[64];
  std::snprintf(fd_path, sizeof fd_path, "/proc/%ld/fd", pid);
  DIR* fds = opendir(fd_path);
  if (fds == nullptr) return false;
  for (const dirent* entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || entry->d_name[0] == '.' || fd == skip_fd) continue;
    switch (TargetOf(dirfd(fds), entry->d_name, device_path, pty >= 0)) {
      case Target::kDevice:
        use.device = true;
        break;
      case Target::kPtyMaster:
        use.master = use.master || MasterIndex(pid, fd) == pty;
        break;
      case Target::kOther:
        break;
    }
  }
  closedir(fds);
  return true;
}

}  // namespace

bool ReadSmallFile(const char* path, char* text, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

bool OpenElsewhere(const char* real_path, dev_t device, int own_fd,
                   const std::atomic<std::uint8_t>* keep_looking) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const long pty = PtySlaveIndex(device);
  const long self = static_cast<long>(getpid());
  bool held = false;
  while (!held) {
    const dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (keep_looking != nullptr && keep_looking->load(std::memory_order_relaxed) == 0) break;
    ProcessUse use;
    if (!LookAtProcess(pid, real_path, pty, pid == self ? own_fd : -1, use)) continue;
    held = use.device && !use.master;
  }
  closedir(proc);
  return held;
}

bool AnyProcessHasDevice(const char* real_path) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool held = false;
  while (!held) {
    const dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    ProcessUse use;
    held = LookAtProcess(pid, real_path, -1, -1, use) && use.device;
  }
  closedir(proc);
  return held;
}

bool ProcessHasDevice(pid_t pid, const char* real_path) {
  ProcessUse use;
  return LookAtProcess(static_cast<long>(pid), real_path, -1, -1, use) && use.device;
}

bool FlockedElsewhere(dev_t file_dev, ino_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  const long self = static_cast<long>(getpid());
  bool held = false;
  char line[256];
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF"; a waiter's line has "->" after
    // the number. The device numbers are hexadecimal, the inode decimal.
    char kind[16];
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long node = 0;
    const char* at = std::strchr(line, ':');
    if (at == nullptr) continue;
    ++at;
    while (*at == ' ') ++at;
    if (std::strncmp(at, "->", 2) == 0) continue;
    if (std::sscanf(at, "%15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major_number, &minor_number,
                    &node) != 5) {
      continue;
    }
#ifdef __linux__
    const bool same_file =
        makedev(major_number, minor_number) == file_dev && static_cast<ino_t>(node) == inode;
#else
    const bool same_file = false;
    (void)major_number, (void)minor_number, (void)node, (void)file_dev, (void)inode;
#endif
    held = same_file && pid != self;
  }
  std::fclose(locks);
  return held;
}

}  // namespace gm
