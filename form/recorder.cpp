#include "form/recorder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "form/record_texts.h"
#include "gasmeter_version.h"
#include "link/port_names.h"
#include "record/platform.h"
#include "record/store.h"
#include "record/store_file.h"
#include "record/time_text.h"

namespace gm {

namespace {

struct PendingReading {
  record::ReplyBytes reply;
  std::string port;
  std::int64_t utc_ms;
};

}  // namespace

struct Recorder::State {
  explicit State(std::string path) : named_path(std::move(path)), store_path(named_path) {}

  const std::string named_path;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<PendingReading> queue;
  bool busy = false;
  bool stopping = false;
  std::string store_path;
  std::size_t recorded = 0;
  std::size_t failed = 0;
  bool first_failure_said = false;
  std::string message_box;
  std::vector<std::string> failures;
  std::mutex notice_lock;
  void (*notice)(void*) = nullptr;
  void* notice_context = nullptr;
  std::thread thread;
};

namespace {

// Adds one reading to the store; what came of it is kept in `state`.
void Write(Recorder::State& state, const PendingReading& item);
// The recorder's thread: one reading after another until the window ends.
void RunRecorder(const std::shared_ptr<Recorder::State>& state);

}  // namespace

Recorder::Recorder(std::string store_path)
    : state_(std::make_shared<State>(std::move(store_path))) {
  state_->thread = std::thread([state = state_] { RunRecorder(state); });
}

Recorder::~Recorder() {
  if (!finished_) (void)Finish(kRecordWaitAtEndMs);
}

void Recorder::SetNotice(void (*notice)(void*), void* context) {
  std::lock_guard<std::mutex> guard(state_->notice_lock);
  state_->notice = notice;
  state_->notice_context = context;
}

void Recorder::Record(const record::ReplyBytes& reply, const std::string& port) {
  // The moment the window showed it; everything slower is left to the recorder's thread.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->stopping) return;
    state_->queue.push_back({reply, port, utc_ms});
  }
  state_->wake.notify_one();
}

RecorderNews Recorder::TakeNews() {
  std::lock_guard<std::mutex> guard(state_->lock);
  RecorderNews news;
  news.recorded = std::exchange(state_->recorded, 0);
  news.failed = std::exchange(state_->failed, 0);
  news.message_box = std::exchange(state_->message_box, {});
  return news;
}

std::vector<std::string> Recorder::Failures() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->failures;
}

std::string Recorder::StorePath() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->store_path;
}

std::size_t Recorder::Pending() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->queue.size() + (state_->busy ? 1 : 0);
}

bool Recorder::Finish(int wait_ms) {
  if (finished_) return true;
  finished_ = true;
  State& s = *state_;
  std::unique_lock<std::mutex> guard(s.lock);
  s.stopping = true;
  s.wake.notify_one();
  const bool done = s.idle.wait_for(guard, std::chrono::milliseconds(wait_ms),
                                    [&s] { return s.queue.empty() && !s.busy; });
  if (done) {
    guard.unlock();
    s.thread.join();
    return true;
  }
  // Given up: what waits is dropped and said; a write under way may still land before the
  // process ends, or is rolled back by the store.
  const std::size_t left = s.queue.size() + (s.busy ? 1 : 0);
  s.queue.clear();
  const std::string path = s.store_path;
  guard.unlock();
  std::fprintf(stderr,
               "gasmeter: %zu reading(s) not recorded: the record %s did not answer within %d ms\n",
               left, path.c_str(), wait_ms);
  SetNotice(nullptr, nullptr);
  s.thread.detach();
  return false;
}

namespace {

// The record waits behind the window and the link: a reading is written a moment later
// rather than the texts drawn later. Left as it is where the system refuses.
void LowerOwnPriority() {
#ifdef _WIN32
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

void RunRecorder(const std::shared_ptr<Recorder::State>& state) {
  LowerOwnPriority();
  Recorder::State& s = *state;
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    s.wake.wait(guard, [&s] { return s.stopping || !s.queue.empty(); });
    if (s.queue.empty()) break;  // stopping, and nothing left
    const PendingReading item = std::move(s.queue.front());
    s.queue.pop_front();
    s.busy = true;
    guard.unlock();
    Write(s, item);
    {
      std::lock_guard<std::mutex> notice_guard(s.notice_lock);
      if (s.notice != nullptr) s.notice(s.notice_context);
    }
    guard.lock();
    s.busy = false;
    s.idle.notify_all();
  }
  s.idle.notify_all();
}

void Write(Recorder::State& state, const PendingReading& item) {
  std::string path = state.named_path;
  record::StoreStatus status;
  const bool default_path = path.empty();
  if (default_path) {
    std::string why;
    if (!record::DefaultStorePath(path, why))
      status = record::StoreStatus::Fail(record::StoreFault::kNoPlace, why);
  }
  if (status.ok()) {
    // Opened for each reading: a store removed or replaced meanwhile is noticed, and the
    // next reading makes a new one.
    record::Store store;
    status = store.Open(path, record::Store::Access::kWrite, default_path);
    if (status.ok() && store.read_only())
      status = record::StoreStatus::Fail(record::StoreFault::kNewer, store.read_only_reason());
    if (status.ok()) {
      record::Reading reading =
          record::NewReading(item.reply, record::Source::kWindow, item.port,
                             PortDeviceName(item.port.c_str()), kVersion, std::string());
      reading.utc_ms = item.utc_ms;
      reading.utc_offset_min = record::LocalOffsetMinutes(item.utc_ms / 1000);
      status = store.Add(reading);
    }
  }
  const int offset = record::LocalOffsetMinutes(item.utc_ms / 1000);
  std::lock_guard<std::mutex> guard(state.lock);
  if (!path.empty()) state.store_path = path;
  if (status.ok()) {
    ++state.recorded;
    return;
  }
  ++state.failed;
  if (state.failures.size() == kRecordFailuresKept) state.failures.erase(state.failures.begin());
  state.failures.push_back(RecordFailureLine(record::LocalTimeText(item.utc_ms, offset), status));
  if (!state.first_failure_said) {
    state.first_failure_said = true;
    state.message_box = RecordFailureBox(status);
  }
}

}  // namespace

}  // namespace gm
