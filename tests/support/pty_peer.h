#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_work_dir.h"

namespace gm::test {

// The far end of a pseudo-terminal: what a meter would be on a real line. The slave side
// is published under a port alias in the working directory.
class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& device() const { return device_; }
  // Makes ./alias point at the slave device.
  bool Publish(const std::string& alias) const;

  // Bytes that arrive within `wait`, stopping early once `count` arrived.
  std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds wait);
  bool Write(const std::vector<std::uint8_t>& bytes);
  bool Write(const std::uint8_t* bytes, std::size_t count);
  // The line settings as this end sees them.
  bool Settings(termios& t) const;
  bool SetSettings(const termios& t) const;
  // Closes the master: the slave side sees a hang-up.
  void HangUp();

 private:
  int master_ = -1;
  int own_slave_ = -1;
  std::string device_;
};

// Number of open descriptors and of threads of this process (the latter once it holds
// still for 20 ms).
int OpenDescriptorCount();
int ThreadCount();

}  // namespace gm::test
