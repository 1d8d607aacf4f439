#include "form/csv_export.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "form/record_form.h"
#include "record/export.h"
#include "record/store.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace gm {

namespace {

// How much of an export is written at once.
constexpr std::size_t kExportBlock = 256 * 1024;
// How long the end waits, after it stopped an export, for its part file to be removed.
constexpr int kExportStopWaitMs = 200;

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), size);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}
#endif

// Makes `path` anew, exclusively (never through a link or over a file someone planted).
int CreateNew(const std::string& path) {
#ifdef _WIN32
  return _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
#else
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
#ifdef _WIN32
    const int n = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CloseFile(int fd) {
#ifdef _WIN32
  return _close(fd) == 0;
#else
  return fsync(fd) == 0 && close(fd) == 0;
#endif
}

bool PutInPlace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  (void)DeleteFileW(Wide(path).c_str());
#else
  (void)unlink(path.c_str());
#endif
}

}  // namespace

std::string WriteCsvExport(const std::string& store_path, std::optional<std::uint32_t> serial,
                           const std::string& file, const std::atomic<bool>* stop) {
  record::Store store;
  if (const record::StoreStatus status = store.Open(store_path, record::Store::Access::kRead);
      !status.ok())
    return status.message;
  // Written under a name of its own beside the chosen one, then put in its place: a failed
  // export leaves the file that was there.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = file + ".part" + std::to_string(attempt);
    fd = CreateNew(temporary);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "Не вдалося створити " + temporary + ": " + std::strerror(errno);
  // A block at a time, the readings one by one from the store: nothing of the record stands
  // whole in memory.
  std::string text = record::CsvHeader();
  bool written = true;
  int write_errno = 0;
  record::ListFilter filter;
  filter.serial = serial;
  const record::StoreStatus listed = store.Each(filter, [&](const record::ListedReading& item) {
    if (stop != nullptr && stop->load()) return false;
    text += record::CsvRow(item.reading, record::ExportOptions{});
    if (text.size() >= kExportBlock) {
      written = WriteAll(fd, text);
      write_errno = errno;
      text.clear();
    }
    return written;
  });
  if (written && listed.ok()) {
    written = WriteAll(fd, text);
    write_errno = errno;
  }
  const bool closed = CloseFile(fd);
  const int close_errno = errno;
  if (!written || !listed.ok() || !closed) {
    RemoveFile(temporary);
    if (stop != nullptr && stop->load()) return "Експорт у " + file + " перервано.";
    if (!written) return "Не вдалося записати " + file + ": " + std::strerror(write_errno);
    if (!listed.ok()) return listed.message;
    return "Не вдалося записати " + file + ": " + std::strerror(close_errno);
  }
  if (!PutInPlace(temporary, file)) {
    const int e = errno;
    RemoveFile(temporary);
    return "Не вдалося записати " + file + ": " + std::strerror(e);
  }
  return {};
}

struct CsvExport::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
  std::optional<std::string> result;
  void (*notice)(void*) = nullptr;
  void* context = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
};

CsvExport::CsvExport() : state_(std::make_shared<State>()) {}

CsvExport::~CsvExport() {
  if (!finished_) Finish(kExportWaitAtEndMs);
}

void CsvExport::SetNotice(void (*notice)(void*), void* context) {
  // The notice is called under the mutex, so once this returns the old one is done.
  const std::lock_guard<std::mutex> guard(state_->mutex);
  state_->notice = notice;
  state_->context = context;
}

std::string CsvExport::Start(RecordForm& form, const std::string& file, bool chosen_meter_only) {
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (s.running) return kExportBusy;
  }
  std::string store_path;
  std::optional<std::uint32_t> serial;
  if (std::string problem = form.ExportSource(chosen_meter_only, store_path, serial);
      !problem.empty())
    return problem;
  // The previous export's thread has ended (running is false); it is joined here, on the
  // window thread, before the next one starts.
  if (s.thread.joinable()) s.thread.join();
  {
    const std::lock_guard<std::mutex> guard(s.mutex);
    s.running = true;
  }
  s.thread = std::thread([state = state_, store_path, serial, file] {
    std::string result = WriteCsvExport(store_path, serial, file, &state->stop);
    const std::lock_guard<std::mutex> guard(state->mutex);
    state->running = false;
    state->result = std::move(result);
    state->ended.notify_all();
    if (state->notice != nullptr) state->notice(state->context);
  });
  return {};
}

bool CsvExport::Running() const {
  const std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->running;
}

std::optional<std::string> CsvExport::TakeResult() {
  const std::lock_guard<std::mutex> guard(state_->mutex);
  return std::exchange(state_->result, std::nullopt);
}

bool CsvExport::Finish(int wait_ms) {
  finished_ = true;
  State& s = *state_;
  {
    std::unique_lock<std::mutex> guard(s.mutex);
    s.notice = nullptr;
    if (!s.ended.wait_for(guard, std::chrono::milliseconds(wait_ms), [&s] { return !s.running; })) {
      // Stopped between two readings; the thread, which holds the state, removes its part
      // file and ends on its own.
      s.stop = true;
      std::fprintf(stderr, "gasmeter: the CSV export still being written was stopped\n");
      // A short while more for it to remove its part file.
      if (!s.ended.wait_for(guard, std::chrono::milliseconds(kExportStopWaitMs),
                            [&s] { return !s.running; })) {
        if (s.thread.joinable()) s.thread.detach();
        return false;
      }
      guard.unlock();
      if (s.thread.joinable()) s.thread.join();
      return false;
    }
  }
  if (s.thread.joinable()) s.thread.join();
  return true;
}

}  // namespace gm
