/*
 * Turns printf-style calls into tagged lines on stdout, flushed one by one; a failed check also
 * raises the count behind the exit status.
 */
#include "probe_report.h"

#include <cstdarg>
#include <cstdio>

namespace gm::uart {

namespace {

void PrintLine(const char* tag, const char* format, std::va_list args) {
  // Six columns fit FIGURE, the longest tag, so every text starts in the eighth.
  std::printf("%-6s ", tag);
  // This uses `args` up: the caller may only va_end it afterwards.
  std::vprintf(format, args);
  std::putchar('\n');
  // The init script reads our lines between other programs' output, in order.
  std::fflush(stdout);
}

}  // namespace

bool Report::Check(bool ok, const char* format, ...) {
  if (!ok) ++failed_;
  std::va_list args;
  va_start(args, format);
  PrintLine(ok ? "PASS" : "FAIL", format, args);
  va_end(args);
  return ok;
}

void Report::Figure(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintLine("FIGURE", format, args);
  va_end(args);
}

void Report::Info(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintLine("INFO", format, args);
  va_end(args);
}

}  // namespace gm::uart
