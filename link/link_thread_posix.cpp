/*
 * Runs the link thread on pthreads: StartThread puts the entry and its argument into the caller's
 * ThreadHandle and passes that handle's address to Trampoline, which calls them. The handle must
 * therefore stay in place while the thread starts; JoinThread clears it after the wait.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

#include "link/link_thread_handle.h"

namespace gm {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackBytes = 512 * 1024;  // sanitizers need room of their own
#else
constexpr std::size_t kStackBytes = 16 * 1024;
#endif

void* Trampoline(void* raw) {
  const ThreadHandle& start = *static_cast<const ThreadHandle*>(raw);
  // Two steps above normal where the process may; an unprivileged process keeps its level.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);
  start.entry(start.parameter);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadHandle& thread, ThreadEntry entry, void* parameter) {
  thread = ThreadHandle{};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  std::size_t stack = kStackBytes;
  // pthread_attr_setstacksize rejects a size below PTHREAD_STACK_MIN, so 16 KiB is raised where
  // the minimum is larger.
  if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
  (void)pthread_attr_setstacksize(&attr, stack);
  // Stored before pthread_create, as the new thread may read them before that call returns.
  thread.entry = entry;
  thread.parameter = parameter;
  pthread_t id;
  const int rc = pthread_create(&id, &attr, &Trampoline, &thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread = ThreadHandle{};
    return false;
  }
  thread.native = static_cast<std::uintptr_t>(id);
  thread.started = true;
  return true;
}

bool JoinThread(ThreadHandle& thread) {
  if (!thread.started) return false;
  const int rc = pthread_join(static_cast<pthread_t>(thread.native), nullptr);
  // Cleared even when the join failed, so a second call returns false without waiting.
  thread = ThreadHandle{};
  return rc == 0;
}

}  // namespace gm
