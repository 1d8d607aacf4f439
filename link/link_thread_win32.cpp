#include <windows.h>

#include "link/link_thread_handle.h"

namespace gm {

namespace {

// The link thread only reads, writes and copies into buffers it does not own; a small
// reservation is plenty. (The system rounds it up to its allocation granularity.)
constexpr SIZE_T kStackBytes = 16 * 1024;

// Our entry returns a 32-bit number and the system's a DWORD; a cast between the two
// function types would be undefined, so one step in between calls ours.
DWORD WINAPI Trampoline(LPVOID raw) {
  const ThreadHandle& start = *static_cast<const ThreadHandle*>(raw);
  return start.entry(start.parameter);
}

}  // namespace

bool StartThread(ThreadHandle& thread, ThreadEntry entry, void* parameter) {
  thread = ThreadHandle{};
  thread.entry = entry;
  thread.parameter = parameter;
  // Suspended, so the priority is in place before the first read.
  const HANDLE handle = CreateThread(nullptr, kStackBytes, &Trampoline, &thread,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) {
    thread = ThreadHandle{};
    return false;
  }
  // A process that may not raise it keeps the normal level.
  (void)SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
  if (ResumeThread(handle) == static_cast<DWORD>(-1)) {
    // It never ran a line of ours; nothing of it is left to wait for.
    (void)TerminateThread(handle, 0);
    CloseHandle(handle);
    thread = ThreadHandle{};
    return false;
  }
  thread.native = reinterpret_cast<std::uintptr_t>(handle);
  thread.started = true;
  return true;
}

bool JoinThread(ThreadHandle& thread) {
  if (!thread.started) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(thread.native);
  if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  // The handle stays ours when the thread's end cannot be confirmed, so a caller can ask
  // again instead of losing the only way to wait for it.
  if (!GetExitCodeThread(handle, &code)) return false;
  CloseHandle(handle);
  thread = ThreadHandle{};
  return true;
}

}  // namespace gm
