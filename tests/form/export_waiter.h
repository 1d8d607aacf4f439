#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "form/csv_export.h"
#include "form/record_form.h"

namespace gm::test {

// Stands where the window thread stands: takes the export's notice, and waits for it.
class ExportWaiter {
 public:
  explicit ExportWaiter(CsvExport& exporter) : exporter_(exporter) {
    exporter_.SetNotice(&ExportWaiter::Notice, this);
  }
  ~ExportWaiter() { exporter_.SetNotice(nullptr, nullptr); }
  ExportWaiter(const ExportWaiter&) = delete;
  ExportWaiter& operator=(const ExportWaiter&) = delete;

  int Notices() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return notices_;
  }
  // The end's result, after the next notice came; a text naming the fault when none came within
  // a minute (a hung export, never a slow one).
  std::string WaitForResult() {
    {
      std::unique_lock<std::mutex> guard(mutex_);
      if (!noticed_.wait_for(guard, std::chrono::minutes(1), [this] { return notices_ > waited_; }))
        return "no notice came";
      ++waited_;
    }
    const std::optional<std::string> result = exporter_.TakeResult();
    return result ? *result : "a notice without a result";
  }

 private:
  static void Notice(void* self) {
    auto* waiter = static_cast<ExportWaiter*>(self);
    const std::lock_guard<std::mutex> guard(waiter->mutex_);
    ++waiter->notices_;
    waiter->noticed_.notify_all();
  }

  CsvExport& exporter_;
  std::mutex mutex_;
  std::condition_variable noticed_;
  int notices_ = 0;
  int waited_ = 0;  // notices already waited for
};

// One export from the menu, to its end: empty, or what went wrong (refused or failed).
inline std::string ExportAndWait(RecordForm& form, const std::string& file, bool chosen_meter) {
  CsvExport exporter;
  ExportWaiter waiter(exporter);
  const std::string refused = exporter.Start(form, file, chosen_meter);
  return refused.empty() ? waiter.WaitForResult() : refused;
}

}  // namespace gm::test
