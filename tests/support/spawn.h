#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gm::test {

// Starts `program` with `args` in `dir`, its stdout and stderr on the given descriptors.
// Returns the child's pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, int out_fd, int err_fd);

}  // namespace gm::test
