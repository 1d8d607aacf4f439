// The one verdict on what a node is as a port, before anything opens it: each kind of node
// the machine has, as root and as an ordinary user (sysfs and /proc tell both the same).
#include "link/device_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/device_nodes.h"
#include "tests/support/files.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

const char* KindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kNotDevice:
      return "not a device";
    case DeviceKind::kOtherDevice:
      return "another kind of device";
    case DeviceKind::kTerminalAlias:
      return "a terminal standing for others";
    case DeviceKind::kNoDriver:
      return "no driver";
    case DeviceKind::kNoUart:
      return "no UART";
    case DeviceKind::kUnknown:
      return "unknown";
    case DeviceKind::kLine:
      return "a line";
  }
  return "?";
}

// The kind of what `path` leads to, or nullopt when it cannot be stat'ed.
std::optional<DeviceKind> KindAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return DeviceKindOf(st);
}

TEST(DeviceKind, EachNodeIsTold) {
  TempWorkDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  PtyPeer pty;
  ASSERT_TRUE(pty.ok());
  // A pty master another process holds, reached as the system names its descriptor.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  const std::string master_path =
      "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(master);
  WriteFile(dir.path() + "/file", "not a port\n");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    DeviceKind kind;
  };
  std::vector<Case> cases = {
      {dir.path() + "/file", DeviceKind::kNotDevice},
      {dir.path() + "/fifo", DeviceKind::kNotDevice},
      {dir.path(), DeviceKind::kNotDevice},
      {"/dev/null", DeviceKind::kOtherDevice},
      {"/dev/zero", DeviceKind::kOtherDevice},
      {"/dev/random", DeviceKind::kOtherDevice},
      {"/dev/urandom", DeviceKind::kOtherDevice},
      {"/dev/ptmx", DeviceKind::kTerminalAlias},
      {"/dev/pts/ptmx", DeviceKind::kTerminalAlias},
      {"/dev/tty", DeviceKind::kTerminalAlias},
      {"/dev/console", DeviceKind::kTerminalAlias},
      {master_path, DeviceKind::kTerminalAlias},
      {pty.device(), DeviceKind::kLine},
  };
  // Nodes made for the case: a number no driver answers for, and the machine's serial ports.
  std::string why_not;
  if (geteuid() == 0) {
    if (const std::optional<dev_t> unused = UnusedDeviceNumber()) {
      ASSERT_EQ(mknod((dir.path() + "/nodriver").c_str(), S_IFCHR | 0600, *unused), 0)
          << std::strerror(errno);
      cases.push_back({dir.path() + "/nodriver", DeviceKind::kNoDriver});
    }
    int n = 0;
    for (const SerialNode& node : MachineSerialPorts()) {
      const std::string path = dir.path() + "/ttyS" + std::to_string(n++);
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, node.device), 0) << std::strerror(errno);
      cases.push_back({path, node.uart ? DeviceKind::kLine : DeviceKind::kNoUart});
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<DeviceKind> kind = KindAt(cases[i].path);
    ASSERT_TRUE(kind.has_value()) << cases[i].path;
    EXPECT_EQ(KindName(*kind), std::string(KindName(cases[i].kind))) << cases[i].path;
  }
  // An ordinary user is told the same of each (the pty master of another user's process
  // cannot be reached by it at all).
  if (!CanRunAs(User::kNobody, why_not)) GTEST_SKIP() << "as nobody: " << why_not;
  for (const Case& c : cases) {
    if (c.path == master_path) continue;
    const std::string path = c.path;
    const int kind = RunAs(User::kNobody, [&] {
      const std::optional<DeviceKind> k = KindAt(path);
      return k ? static_cast<int>(*k) : 100;
    });
    EXPECT_EQ(kind, static_cast<int>(c.kind)) << "as nobody: " << c.path;
  }
  close(master);
}

}  // namespace
}  // namespace gm::test
