#pragma once

#include <cstdint>

namespace gm {

// A platform thread that runs one function with one argument. Created with a small stack
// and, where the process may, a raised priority.
using ThreadEntry = std::uint32_t (*)(void* parameter);

struct ThreadHandle {
  std::uintptr_t native = 0;  // 0 is the null handle
  bool started = false;
  // What the new thread runs; kept here so that starting a thread allocates nothing.
  ThreadEntry entry = nullptr;
  void* parameter = nullptr;
};

// Starts `entry(parameter)` on a new thread; false when no thread could be created.
bool StartThread(ThreadHandle& thread, ThreadEntry entry, void* parameter);
// Waits for the thread's end and releases it; false when its end could not be fetched.
bool JoinThread(ThreadHandle& thread);

}  // namespace gm
