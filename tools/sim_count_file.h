#pragma once

// The count file of gasmeter-sim: one line 'requests=R replies=A', replaced whole on each
// change so that a reader never sees half of one.

#include <string>

namespace gm::sim {

class CountFile {
 public:
  CountFile() = default;
  CountFile(const CountFile&) = delete;
  CountFile& operator=(const CountFile&) = delete;
  ~CountFile();

  // Opens the directory `path` is in; it stays the one written to, whatever its path
  // names later.
  bool Open(const std::string& path, std::string& error);

  // Writes `text` to a new file of its own under a name nobody can have foreseen, and
  // renames it to the count file's name. Nothing is ever opened under a name that already
  // exists, so a link, FIFO or device placed at either name is never written through; at
  // the count file's name it is replaced like any other file. A directory there is an
  // error.
  bool Write(const std::string& text, std::string& error);

 private:
  std::string path_;
  std::string name_;  // the last part of path_
  int dir_fd_ = -1;
};

}  // namespace gm::sim
