#pragma once

#include <string>
#include <vector>

namespace gm::test {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not end normally within the limit
  std::string out;
  std::string err;
};

// Runs a program to its end (at most 10 s) in `dir` and collects what it printed.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir);

}  // namespace gm::test
