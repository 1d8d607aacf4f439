#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace gm::test {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not end normally within the limit
  std::string out;
  std::string err;
  // Seen from outside, from the start: the first byte on its stdout and its end (NaN when
  // neither came), and the CPU time it used.
  double first_out_ms = NAN;
  double exit_ms = NAN;
  double cpu_ms = NAN;
  // Its threads' context switches, voluntary and forced: how often it woke.
  long context_switches = -1;
};

// Runs a program to its end (at most 10 s) in `dir` and collects what it printed.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir);

}  // namespace gm::test
