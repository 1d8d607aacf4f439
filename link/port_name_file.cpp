// The saves of sys.ini in the order they are asked for: synchronous ones, and background ones
// on a worker thread that a process about to end can wait for or give up on.
#include "link/port_name_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "link/port_name_save_steps.h"

namespace gm {

using namespace port_file;

namespace {

// The state shared by all saves of the process. Made once and never destroyed, so that a
// background save still running while the process ends never meets a destroyed lock.
struct SaveState {
  // Held for the whole of each save: no two saves of this process overlap, so none of its
  // own temporary files can belong to a save under way while another save holds it.
  std::mutex save_lock;

  std::mutex queue_lock;
  std::condition_variable idle;
  std::string pending;
  bool has_pending = false;
  bool worker_busy = false;  // a worker thread is saving or about to
  std::thread worker;
  // The worker's save: set to kStarting and back to kIdle under queue_lock, moved on by the
  // save itself, set to kAbandoned by AbandonPortNameSaves.
  std::atomic<int> stage{kIdle};
  const char* abandoned_at = "";  // what the last abandoned save waited for; queue_lock
};

SaveState& State() {
  static SaveState* const state = new SaveState;
  return *state;
}

bool SaveUnderLock(const std::string& name, std::atomic<int>* stage) {
  std::lock_guard<std::mutex> hold(State().save_lock);
  return SaveLocked(name, stage);
}

// The background worker: saves the waiting choice until none waits any more.
void DrainSaves() {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  while (state.has_pending) {
    const std::string name = std::move(state.pending);
    state.has_pending = false;
    state.stage.store(kStarting);
    lock.unlock();
    // A failed save keeps the previous choice; nothing to show.
    (void)SaveUnderLock(name, &state.stage);
    lock.lock();
    state.stage.store(kIdle);
  }
  state.worker_busy = false;
  state.idle.notify_all();
}

// What a save that had to be given up was waiting for, in a few words for a message.
const char* HeldUpBy(int stage) {
  return stage == kHeldByOther ? "another program holds the file" : "the disk did not answer";
}

}  // namespace

bool SavePortName(const std::string& name) {
  return SaveUnderLock(name, nullptr);
}

void SavePortNameInBackground(const std::string& name) {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  state.pending = name;
  state.has_pending = true;
  if (state.worker_busy) return;  // the running worker takes it next
  // A worker that is no longer busy has finished its work and only has to return.
  if (state.worker.joinable()) state.worker.join();
  state.worker_busy = true;
  try {
    state.worker = std::thread(DrainSaves);
  } catch (const std::system_error&) {
    // No thread to be had: save here rather than lose the choice.
    state.worker_busy = false;
    state.has_pending = false;
    lock.unlock();
    (void)SavePortName(name);
  }
}

bool FinishPortNameSaves(int timeout_ms) {
  SaveState& state = State();
  std::unique_lock<std::mutex> lock(state.queue_lock);
  const auto done = [&state] { return !state.worker_busy; };
  if (timeout_ms < 0) {
    state.idle.wait(lock, done);
  } else if (!state.idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
    return false;
  }
  if (state.worker.joinable()) state.worker.join();
  return true;
}

AbandonedSave AbandonPortNameSaves(std::string& held_up_by) {
  SaveState& state = State();
  std::lock_guard<std::mutex> lock(state.queue_lock);
  const bool dropped = state.has_pending;
  state.has_pending = false;
  state.pending.clear();
  // Under queue_lock the worker neither starts nor ends a save; only the save under way
  // moves on, by the same compare-exchange that this one races.
  int now = state.stage.load();
  for (;;) {
    if (now == kIdle) {
      held_up_by = dropped ? "the save had not begun" : "";
      return dropped ? AbandonedSave::kStopped : AbandonedSave::kNone;
    }
    if (now == kAbandoned) {
      held_up_by = state.abandoned_at;
      return AbandonedSave::kStopped;
    }
    if (now == kReplacing) {
      held_up_by = HeldUpBy(now);
      return AbandonedSave::kLanding;
    }
    if (state.stage.compare_exchange_weak(now, kAbandoned)) {
      state.abandoned_at = HeldUpBy(now);
      held_up_by = state.abandoned_at;
      return AbandonedSave::kStopped;
    }
  }
}

}  // namespace gm
