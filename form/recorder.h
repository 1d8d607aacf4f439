#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "record/reading.h"

// The window's automatic service record: every whole reading the window shows is added to
// the store, as gasmeter-read --record adds it (source "window"), on a thread of its own so
// that a slow or locked store never holds up the window. Reading meters never stops because
// the record cannot be written: a reading that could not be kept is said, never dropped in
// silence. Both front ends keep one Recorder for the window's life.

namespace gm {

// How long the end of the program waits for readings still being recorded, as for sys.ini.
inline constexpr int kRecordWaitAtEndMs = 1000;
// The failures the record window lists, newest last; older ones give way.
inline constexpr std::size_t kRecordFailuresKept = 100;

// What happened since the window thread last asked (Recorder::TakeNews).
struct RecorderNews {
  std::size_t recorded = 0;  // readings added to the store
  std::size_t failed = 0;    // readings that could not be added
  // The run's first failure, said once in a message box: why, and what to do. Empty
  // otherwise; later failures are listed in the record window only.
  std::string message_box;
};

class Recorder {
 public:
  // `store_path` empty: the default store (made, with its directory, when missing).
  explicit Recorder(std::string store_path = {});
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Finish(kRecordWaitAtEndMs) unless Finish was called.
  ~Recorder();

  // The listener is called on the recorder's thread after each reading it tried to add; it
  // must only hand the news to the window thread, which then calls TakeNews. Once this
  // returns, the old listener is no longer called.
  void SetNotice(void (*notice)(void* context), void* context);

  // Window thread: a whole reply the window has just shown, read on `port`. Takes the time
  // now and returns at once; the store is written on the recorder's thread.
  void Record(const record::ReplyBytes& reply, const std::string& port);

  // Window thread: the news since the last call.
  RecorderNews TakeNews();
  // Every failure of this run still kept, oldest first, each a line the window shows.
  std::vector<std::string> Failures() const;
  // The store written to, as far as it is known (empty before the default is looked up).
  std::string StorePath() const;
  // How many readings wait or are being written.
  std::size_t Pending() const;

  // The end of the window: waits at most `wait_ms` for the readings still to be written. A
  // reading that cannot be written by then is given up and one line on stderr says so.
  // Returns whether every reading handed over was written or failed as a write can.
  bool Finish(int wait_ms);

  // What the recorder's thread shares with the window thread (recorder.cpp); the thread
  // keeps it alive when a write it had to give up at the end outlives this object.
  struct State;

 private:
  std::shared_ptr<State> state_;
  bool finished_ = false;
};

}  // namespace gm
