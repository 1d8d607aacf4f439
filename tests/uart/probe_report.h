#pragma once

// What the probe tells the stage: one line per check, PASS or FAIL, and FIGURE lines for what
// it measured. The guest's init script counts the lines; the probe's exit status says whether
// any check failed.

namespace gm::uart {

class Report {
 public:
  // Prints "PASS  <text>" or "FAIL  <text>" and returns `ok`.
  bool Check(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Prints "FIGURE <text>": a measured value, judged by the checks beside it, not by itself.
  void Figure(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints "INFO  <text>": what the driver showed, for the record.
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int ExitStatus() const { return failed_ == 0 ? 0 : 1; }

 private:
  int failed_ = 0;
};

}  // namespace gm::uart
