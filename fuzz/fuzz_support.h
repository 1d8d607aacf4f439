#pragma once

// What the fuzz targets share: how a broken property ends the run, and the private working
// directory in which port aliases and sys.ini live.

#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace gm::fuzz {

// Reports a broken property and stops the process in a way libFuzzer records as a crash,
// keeping the input that caused it.
[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void Fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("PROPERTY BROKEN: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  va_end(args);
  __builtin_trap();
}

namespace internal {
inline std::string& WorkDir() {
  static std::string path;
  return path;
}
inline void RemoveWorkDir() {
  if (WorkDir().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
}
}  // namespace internal

// Creates a fresh directory under TMPDIR (or /tmp) and makes it the working directory for
// the rest of the process, so that the port-name rules, which look in the working directory,
// only ever see what the target put there. Removed again on a normal exit.
inline std::string EnterPrivateWorkDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    Fail("cannot create a directory from %s", pattern.c_str());
  if (chdir(pattern.c_str()) != 0) Fail("cannot enter %s", pattern.c_str());
  internal::WorkDir() = pattern;
  std::atexit(&internal::RemoveWorkDir);
  return pattern;
}

}  // namespace gm::fuzz
