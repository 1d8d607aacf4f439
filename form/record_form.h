#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/reply_fields.h"
#include "record/reading.h"
#include "record/store.h"
#include "record/store_file.h"

// The record window's state and rules, without a toolkit: both front ends draw what this
// says and hand it what the technician does. It reads the store itself (on the window
// thread; each look is one short query) and fetches only the rows a list shows, so that a
// record of 100,000 readings opens and scrolls without a pause.
//
// The window shows:
// - the meters recorded, newest reading first, narrowed by the find box as it is typed;
// - the chosen meter's readings, newest first, each with whether anything changed since
//   the meter's previous reading;
// - the chosen reading's note, which can be changed there (nothing else of a reading can);
// - the chosen reading's 40 values beside the meter's previous reading, with the main
//   window's captions; values that differ are red, the meter's own date and time never.
// Texts are UTF-8.

namespace gm {

class Recorder;

struct RecordMeterRow {
  std::string serial;      // "1234567"
  std::string size_class;  // as the main window's ComboBox1 shows it
  std::string readings;    // how many
  std::string last_time;   // the newest reading's local time
};

struct RecordReadingRow {
  std::string time;    // local time
  std::string port;    // "COM3"
  std::string change;  // kChangeFirst, kChangeSame or kChangeChanged
  bool changed = false;
};

inline constexpr const char* kChangeFirst = "перше";
inline constexpr const char* kChangeSame = "без змін";
inline constexpr const char* kChangeChanged = "змінено";
// A row whose reading was removed since the list was read.
inline constexpr const char* kRowGone = "—";

struct CompareRow {
  const char* caption = "";  // the main window's caption of the value
  std::string before;        // the meter's previous reading; empty when there is none
  std::string after;         // the chosen reading
  bool red = false;          // differs from the previous reading (never for the clock)
  bool clock = false;        // the meter's own date or time
};
using Comparison = std::array<CompareRow, kReplyFieldCount>;

// The find box takes any text; only this much of it is looked at.
inline constexpr std::size_t kFindTextMost = 64;

class RecordForm {
 public:
  // `store_path` empty: the default store. `recorder` (may be null): the window's recorder,
  // whose failures the window lists.
  explicit RecordForm(std::string store_path = {}, const Recorder* recorder = nullptr);

  // Reads the store again (the window opened, a reading was recorded, the technician asked):
  // the meter and the reading chosen before stay chosen where they are still there; without
  // a choice the newest meter and its newest reading are chosen.
  void Refresh();

  // Lets the store go (the window is hidden): on Windows a file held open cannot be moved
  // aside by gasmeter-record check --set-aside. The next Refresh opens it again.
  void Release();

  // The find box's text: meters whose serial number holds these digits. Text that holds
  // anything but digits and blanks around them finds nothing.
  void SetFindText(std::string_view text);
  const std::string& FindText() const { return find_text_; }

  std::size_t MeterCount() const { return shown_meters_.size(); }
  // Fetches the meter's newest reading when it is not at hand.
  RecordMeterRow MeterRow(std::size_t i);
  void ChooseMeter(int i);  // -1: none
  int ChosenMeter() const { return chosen_meter_; }

  std::size_t ReadingCount() const { return rows_.size(); }
  RecordReadingRow ReadingRow(std::size_t i);
  void ChooseReading(int i);  // -1: none
  int ChosenReading() const { return chosen_reading_; }

  // The chosen reading against the meter's previous one; empty texts without a choice.
  const Comparison& Compared() const { return compared_; }
  // How many values are red.
  std::size_t RedCount() const;

  // The chosen reading's note; SaveNote writes a new one (false, with a message, when it
  // cannot be kept: too long, not text, the store cannot be written).
  const std::string& Note() const { return note_; }
  bool SaveNote(std::string_view note);

  // What the window says below its lists: the store's state (where it is, whether it is
  // missing, read-only or faulty), then the failures of automatic recording.
  std::vector<std::string> Messages() const;
  // The store as last opened.
  const std::string& StorePath() const { return path_; }

  // What an export of every reading (or the chosen meter's) reads: the store as last
  // opened and the meter. Returns an empty text, or why there is nothing to export from
  // (CsvExport::Start says it).
  std::string ExportSource(bool chosen_meter_only, std::string& store_path,
                           std::optional<std::uint32_t>& serial) const;

  // The reading in list row `i` of the chosen meter (fetched); nullptr when it is gone.
  const record::Reading* ReadingAt(std::size_t i);

 private:
  void OpenStore();
  // Whether the store is the file the lists were read from, with nothing written since.
  bool Unchanged();
  void Filter();
  void LoadRows();
  void Compare();
  const record::Reading* Fetch(std::int64_t row);

  std::string named_path_;
  const Recorder* recorder_;
  record::Store store_;
  bool open_ = false;
  record::FileIdentity identity_;
  std::int64_t data_version_ = -1;
  std::string path_;
  std::string state_;  // the store's state in words, empty when all is well
  std::string action_message_;
  std::string replaced_;  // said once the store was found removed or replaced
  std::vector<record::MeterSummary> meters_;
  std::vector<std::size_t> shown_meters_;  // indexes into meters_ the find box lets through
  std::string find_text_;
  int chosen_meter_ = -1;
  std::vector<std::int64_t> rows_;  // the chosen meter's readings, newest first
  int chosen_reading_ = -1;
  Comparison compared_{};
  std::string note_;
  std::unordered_map<std::int64_t, record::Reading> cache_;
};

}  // namespace gm
