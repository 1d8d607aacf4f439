// The window's end: the port is given back at once, and a port choice whose save is held up
// (another program holds a lease on sys.ini, as a slow disk would hold it) is given up with
// the previous choice kept, instead of keeping the process, and with it the port, alive for
// as long as the save waits.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "link/link.h"
#include "link/port_name_file.h"
#include "tests/form/form_fixture.h"
#include "tests/support/lease_holder.h"

namespace gm::test {
namespace {

// What the process writes to stderr while it lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr && saved_ >= 0) (void)dup2(fileno(file_), 2);
  }
  ~CapturedStderr() { (void)Take(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Puts stderr back and gives what was written meanwhile.
  std::string Take() {
    std::string text;
    std::fflush(stderr);
    if (saved_ >= 0) {
      (void)dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    if (file_ != nullptr) {
      std::rewind(file_);
      for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
      std::fclose(file_);
      file_ = nullptr;
    }
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Whether the next program that wants the port gets it now: opened with the link's own
// claim (lock file, flock, the check for other users), configured and closed again.
OpenFailure OpenAsAnother(const std::string& port) {
  LinkState other;
  other.PortName = port;
  const OpenFailure result = OpenAndConfigurePort(other);
  if (result == OpenFailure::kNone) SerialClose(other.PortHandle);
  return result;
}

// Names in the working directory that a save made and left.
std::vector<std::string> SaveLeftovers() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.find(kSaveTempMarker) != std::string::npos) found.push_back(name);
  }
  return found;
}

using End = FormOnPty;

TEST_F(End, GivesThePortBackAndGivesUpASaveHeldUp) {
  struct Case {
    const char* what;
    bool held_up;         // another program holds a lease on sys.ini until after the end
    bool saved;           // what FormEnd returns
    std::string on_disk;  // sys.ini once the end is over, and after the holder let go
    std::string said;     // on stderr
  };
  const Case cases[] = {
      {"a save that goes through", false, true, "COM2", ""},
      {"a save held up", true, false, "COM1",
       "gasmeter: sys.ini not saved: another program holds the file\n"},
  };
  ASSERT_TRUE(peer.Publish("COM2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("sys.ini", "COM1");
    MainForm fresh(link);
    ASSERT_EQ(FormStart(fresh), 0);
    LeaseHolder holder;
    if (c.held_up && !holder.Take("sys.ini"))
      GTEST_SKIP() << "cannot take a file lease here (needs root or the file's owner)";
    // COM2 is the same terminal: the link runs on it, and its name is saved in the
    // background, where the lease holds it up.
    ASSERT_EQ(ChoosePort(fresh, 1), 1);
    ASSERT_EQ(link.LinkRunning.load(), 1);
    ASSERT_EQ(OpenAsAnother("COM2"), OpenFailure::kInUse) << "the window holds the port";

    CapturedStderr err;
    const bool saved = FormEnd(link);
    const std::string said = err.Take();

    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(link.LinkRunning.load(), 0);
    EXPECT_EQ(OpenAsAnother("COM2"), OpenFailure::kNone) << "the port was not given back";
    EXPECT_EQ(ReadFile("sys.ini"), c.on_disk);
    // Given up means given up: once the file is free the abandoned save does not land.
    holder.Release();
    ASSERT_TRUE(FinishPortNameSaves(5000));
    EXPECT_EQ(ReadFile("sys.ini"), c.on_disk);
    EXPECT_EQ(SaveLeftovers(), std::vector<std::string>{});
  }
  // Saves asked for after an end run as ever.
  SavePortNameInBackground("COM3");
  ASSERT_TRUE(FinishPortNameSaves(5000));
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM3"));
}

TEST_F(End, WithoutALinkOrASaveEndsQuietly) {
  WriteFile("sys.ini", "COM1");
  CapturedStderr err;
  EXPECT_TRUE(FormEnd(link));
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM1"));
}

}  // namespace
}  // namespace gm::test
