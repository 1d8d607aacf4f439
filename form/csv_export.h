#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The window's CSV export ("Експорт у CSV…"): the readings go to the file a reading at a
// time on a thread of its own, so that a record of 100,000 readings neither stands whole in
// memory nor holds up the window. One export runs at a time; the result comes back through
// the window's notice path, as the recorder's news does. Both front ends keep one CsvExport
// for the window's life and only call it.

namespace gm {

class RecordForm;

// How long the end of the program waits for an export still being written, as for sys.ini.
inline constexpr int kExportWaitAtEndMs = 1000;
// Said when the menu is used again while an export is being written.
inline constexpr const char* kExportBusy = "Експорт ще триває: дочекайтеся його кінця й повторіть.";

// Writes the readings of the store at `store_path` (`serial`: that meter's only) oldest
// first, as gasmeter-record export writes them, into `file`: created exclusively beside it
// under a new name (never through a link somebody planted) and then put in its place, so
// that a failed export leaves what was there. `stop` (may be null) is looked at between
// readings; when it is set the export ends, leaving nothing. Returns an empty text, or what
// went wrong. Runs on any thread; opens the store for itself.
std::string WriteCsvExport(const std::string& store_path, std::optional<std::uint32_t> serial,
                           const std::string& file, const std::atomic<bool>* stop = nullptr);

class CsvExport {
 public:
  CsvExport();
  CsvExport(const CsvExport&) = delete;
  CsvExport& operator=(const CsvExport&) = delete;
  // Finish(kExportWaitAtEndMs) unless Finish was called.
  ~CsvExport();

  // The listener is called on the export's thread when an export has ended; it must only
  // hand the news to the window thread, which then calls TakeResult. Once this returns, the
  // old listener is no longer called.
  void SetNotice(void (*notice)(void* context), void* context);

  // Window thread: starts writing every reading of `form`'s store (or its chosen meter's)
  // into `file` and returns at once. Returns an empty text when it started, or why it did
  // not: an export is still being written (kExportBusy), the store cannot be read.
  std::string Start(RecordForm& form, const std::string& file, bool chosen_meter_only);

  // Whether an export is being written.
  bool Running() const;
  // Window thread: the end of the export that ended since the last call: nullopt when none
  // did, an empty text when it was written, otherwise what went wrong.
  std::optional<std::string> TakeResult();

  // The end of the window: waits at most `wait_ms` for an export being written; one still
  // being written then is stopped (its file is not made) and one line on stderr says so.
  // Returns whether nothing had to be stopped.
  bool Finish(int wait_ms);

  // What the export's thread shares with the window thread (csv_export.cpp); the thread
  // keeps it alive when it outlives this object.
  struct State;

 private:
  std::shared_ptr<State> state_;
  bool finished_ = false;
};

}  // namespace gm
