/*
 * Keeps the state behind a window that browses stored readings: the meters, the readings of the
 * chosen one, and a comparison of the chosen reading with the one before it. Refresh opens the
 * store and rebuilds the lists; Filter, LoadRows and Compare then each derive their part from the
 * one before, so a change higher up must run those below it. chosen_meter_ indexes shown_meters_,
 * which indexes meters_, while chosen_reading_ indexes rows_, which holds store row numbers; -1
 * means no choice. Readings themselves are fetched on demand through a cache that may be emptied
 * by any fetch.
 */
#include "form/record_form.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "form/record_texts.h"
#include "form/recorder.h"
#include "protocol/reply_decode.h"
#include "record/changes.h"
#include "record/store_file.h"
#include "record/time_text.h"

namespace gm {

namespace {

// Rows fetched for the lists are kept up to this many, then fetched anew.
constexpr std::size_t kCacheMost = 1024;
// The size class is the fifth value the main window shows (ComboBox1).
constexpr std::size_t kSizeClassField = 4;

// The digits the find box asks for, blanks around them ignored; false when the text holds
// anything else (it then finds nothing).
bool FindDigits(std::string_view text, std::string& digits) {
  // Blanks are trimmed at the ends only; one between digits makes the text invalid.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // On false, digits may hold the part read so far ("12a" leaves "12"), so callers must look at
  // the result first. Empty text succeeds with no digits.
  digits.clear();
  if (text.size() > kFindTextMost) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    digits.push_back(c);
  }
  return true;
}

}  // namespace

// Opens nothing; the store is first opened by Refresh. The recorder may be null and is not owned,
// so it must outlive this object.
RecordForm::RecordForm(std::string store_path, const Recorder* recorder)
    : named_path_(std::move(store_path)), recorder_(recorder) {}

// Ends either with open_ true or with state_ saying why not. The path is chosen anew each time:
// the one given to the constructor, else the recorder's, else the default. The cache is emptied
// because its row numbers belong to the store just closed.
void RecordForm::OpenStore() {
  store_.Close();
  open_ = false;
  state_.clear();
  cache_.clear();
  path_ = named_path_;
  if (path_.empty() && recorder_ != nullptr) path_ = recorder_->StorePath();
  if (path_.empty()) {
    std::string why;
    if (!record::DefaultStorePath(path_, why)) {
      state_ = why;
      return;
    }
  }
  const record::StoreStatus status = store_.Open(path_, record::Store::Access::kRead);
  // Told apart from the other faults because it is the ordinary state before the first reading, so
  // the text carries no advice.
  if (status.fault == record::StoreFault::kMissing) {
    state_ = "Журнал " + path_ + " ще не створено: перше зчитане показання створить його.";
    return;
  }
  if (!status.ok()) {
    state_ = status.message + " " + RecordAdvice(status.fault);
    return;
  }
  // What the file is now, to see later whether it is still the same one.
  bool created = false;
  if (!record::PrepareStoreFile(path_, false, false, created, identity_).ok()) {
    store_.Close();
    state_ = "Журнал " + path_ + " змінився під час відкриття.";
    return;
  }
  open_ = true;
  // Here state_ is a remark beside a store that is open and readable, so a non-empty state_ does
  // not by itself mean failure; open_ decides that.
  if (store_.read_only()) state_ = store_.read_only_reason();
}

// Lets go of the file but keeps the lists and the choices, so that the next Refresh can find the
// same meter and reading again. Until then Fetch returns null, and rows asked for show kRowGone.
void RecordForm::Release() {
  store_.Close();
  open_ = false;
  data_version_ = -1;
  cache_.clear();
}

// Any doubt counts as a change: a closed store, another file at the path, or a version that cannot
// be read all send Refresh the long way.
bool RecordForm::Unchanged() {
  if (!open_ || !record::IsSameFile(path_, identity_)) return false;
  std::int64_t version = 0;
  return store_.DataVersion(version).ok() && version == data_version_;
}

void RecordForm::Refresh() {
  // Nothing written since the lists were read, and the same file: they stand as they are,
  // and a window shown again opens at once whatever the store holds.
  if (Unchanged()) {
    replaced_.clear();
    Compare();
    return;
  }
  // The choice is remembered by serial and store row, because indices shift when the lists are
  // rebuilt: with one reading added in front, the one at index 0 is found again at index 1.
  const std::uint32_t chosen_serial =
      chosen_meter_ >= 0 ? meters_[shown_meters_[static_cast<std::size_t>(chosen_meter_)]].serial
                         : 0;
  const bool had_meter = chosen_meter_ >= 0;
  const std::int64_t chosen_row =
      chosen_reading_ >= 0 ? rows_[static_cast<std::size_t>(chosen_reading_)] : -1;
  // Another program removed the file or put another in its place since it was read.
  const bool replaced = open_ && !record::IsSameFile(path_, identity_);
  // This overwrites open_, path_ and identity_, so `replaced` had to be worked out before it.
  OpenStore();
  replaced_.clear();
  if (replaced)
    replaced_ =
        "Журнал " + path_ + " видалено або замінено іншою програмою; вікно показує те, що є тепер.";
  meters_.clear();
  // The meters, their counts and the chosen meter's rows from one view of the store, so
  // that a writer beside the window never makes them disagree.
  const bool snapshot = open_ && store_.BeginRead().ok();
  if (open_) {
    const record::StoreStatus status = store_.Meters(meters_);
    if (!status.ok()) state_ = status.message + " " + RecordAdvice(status.fault);
  }
  Filter();
  chosen_meter_ = -1;
  // had_meter keeps the placeholder serial 0 from matching a real meter numbered 0 when nothing
  // was chosen.
  for (std::size_t i = 0; had_meter && i < shown_meters_.size(); ++i) {
    if (meters_[shown_meters_[i]].serial == chosen_serial) chosen_meter_ = static_cast<int>(i);
  }
  if (chosen_meter_ < 0 && !shown_meters_.empty()) chosen_meter_ = 0;
  LoadRows();
  // LoadRows has already chosen the first reading; the old row is looked for only if the same
  // meter is chosen again, and the first stays chosen when that row is gone.
  if (chosen_row >= 0 && chosen_meter_ >= 0 &&
      meters_[shown_meters_[static_cast<std::size_t>(chosen_meter_)]].serial == chosen_serial) {
    const auto at = std::find(rows_.begin(), rows_.end(), chosen_row);
    if (at != rows_.end()) chosen_reading_ = static_cast<int>(at - rows_.begin());
  }
  // Runs before EndRead, so that the readings it fetches come from the same view as the lists.
  Compare();
  if (snapshot) store_.EndRead();
  if (!open_ || !store_.DataVersion(data_version_).ok()) data_version_ = -1;
}

// Rebuilds shown_meters_ alone. chosen_meter_ then no longer points at the same meter, so the
// caller must set it again before using it. No digits show every meter; an invalid text shows
// none.
void RecordForm::Filter() {
  shown_meters_.clear();
  std::string digits;
  if (!FindDigits(find_text_, digits)) return;
  for (std::size_t i = 0; i < meters_.size(); ++i) {
    // Matches anywhere in the serial: "23" finds both 1234 and 5230.
    if (digits.empty() || std::to_string(meters_[i].serial).find(digits) != std::string::npos)
      shown_meters_.push_back(i);
  }
}

void RecordForm::SetFindText(std::string_view text) {
  // Read before Filter runs, since the index only makes sense in the old shown_meters_.
  const std::uint32_t chosen_serial =
      chosen_meter_ >= 0 ? meters_[shown_meters_[static_cast<std::size_t>(chosen_meter_)]].serial
                         : 0;
  const bool had_meter = chosen_meter_ >= 0;
  // One character past the limit is kept, so that a run of digits that is too long fails the
  // length test in FindDigits instead of being cut to a number that matches.
  find_text_.assign(text.substr(0, std::min(text.size(), kFindTextMost + 1)));
  Filter();
  // The first hit is chosen unless the previous meter is still among the hits.
  int chosen = shown_meters_.empty() ? -1 : 0;
  for (std::size_t i = 0; had_meter && i < shown_meters_.size(); ++i) {
    if (meters_[shown_meters_[i]].serial == chosen_serial) chosen = static_cast<int>(i);
  }
  chosen_meter_ = -2;  // so that ChooseMeter loads the rows even for the same index
  ChooseMeter(chosen);
}

// Null when the store is closed or the row cannot be read. The pointer leads into the cache and
// holds only until the next Fetch, which may empty it; copy what is needed before fetching again.
const record::Reading* RecordForm::Fetch(std::int64_t row) {
  if (const auto at = cache_.find(row); at != cache_.end()) return &at->second;
  if (!open_) return nullptr;
  // Cleared before the insertion, so the cache never holds more than kCacheMost readings.
  if (cache_.size() >= kCacheMost) cache_.clear();
  record::Reading reading;
  if (!store_.ReadingAtRow(row, reading).ok()) return nullptr;
  return &cache_.emplace(row, std::move(reading)).first->second;
}

RecordMeterRow RecordForm::MeterRow(std::size_t i) {
  RecordMeterRow out;
  if (i >= shown_meters_.size()) return out;
  const record::MeterSummary& meter = meters_[shown_meters_[i]];
  out.serial = std::to_string(meter.serial);
  out.readings = std::to_string(meter.readings);
  if (const record::Reading* last = Fetch(meter.last_row)) {
    out.size_class = DecodeReply(last->reply.data())[kSizeClassField];
    out.last_time = record::LocalTimeText(last->utc_ms, last->utc_offset_min);
  } else {
    out.size_class = kRowGone;
    out.last_time = kRowGone;
  }
  return out;
}

// An index out of range becomes -1. Choosing the same meter again returns early and so keeps the
// chosen reading.
void RecordForm::ChooseMeter(int i) {
  if (i < -1 || i >= static_cast<int>(shown_meters_.size())) i = -1;
  if (i == chosen_meter_) return;
  chosen_meter_ = i;
  LoadRows();
  Compare();
}

// Leaves compared_ and note_ describing the old reading, so each caller runs Compare afterwards.
void RecordForm::LoadRows() {
  rows_.clear();
  chosen_reading_ = -1;
  if (chosen_meter_ < 0 || !open_) return;
  record::MeterSummary& meter = meters_[shown_meters_[static_cast<std::size_t>(chosen_meter_)]];
  const record::StoreStatus status = store_.MeterRows(meter.serial, rows_);
  if (!status.ok()) state_ = status.message + " " + RecordAdvice(status.fault);
  // The count beside the meter is the list's, also when a writer has added to it since.
  meter.readings = static_cast<std::int64_t>(rows_.size());
  if (!rows_.empty()) chosen_reading_ = 0;
}

// Null means either past the end or unreadable; callers that must tell the two apart check the
// index themselves.
const record::Reading* RecordForm::ReadingAt(std::size_t i) {
  return i < rows_.size() ? Fetch(rows_[i]) : nullptr;
}

RecordReadingRow RecordForm::ReadingRow(std::size_t i) {
  RecordReadingRow out;
  if (i >= rows_.size()) return out;
  const record::Reading* reading = ReadingAt(i);
  if (reading == nullptr) {
    out.time = out.port = out.change = kRowGone;
    return out;
  }
  out.time = record::LocalTimeText(reading->utc_ms, reading->utc_offset_min);
  out.port = reading->port;
  const record::ReplyBytes reply = reading->reply;  // the fetch below may drop the cache
  const record::Reading* previous = ReadingAt(i + 1);
  // The row after i is the earlier reading. With three rows, row 2 has none and is the first,
  // while row 1 is compared with row 2. The index is tested before the pointer because previous is
  // null in both cases.
  if (i + 1 >= rows_.size()) {
    out.change = kChangeFirst;
  } else if (previous == nullptr) {
    out.change = kRowGone;
  } else {
    out.changed = record::AnythingChanged(previous->reply, reply);
    out.change = out.changed ? kChangeChanged : kChangeSame;
  }
  return out;
}

void RecordForm::ChooseReading(int i) {
  if (i < -1 || i >= static_cast<int>(rows_.size())) i = -1;
  chosen_reading_ = i;
  Compare();
}

// Resets every row first, so captions and clock marks are there even when no reading is chosen or
// it cannot be read.
void RecordForm::Compare() {
  for (std::size_t f = 0; f < kReplyFieldCount; ++f) {
    compared_[f] = CompareRow{};
    compared_[f].caption = kReplyFields[f].caption;
    compared_[f].clock = record::IsMeterClock(f);
  }
  note_.clear();
  if (chosen_reading_ < 0) return;
  const auto i = static_cast<std::size_t>(chosen_reading_);
  const record::Reading* reading = ReadingAt(i);
  if (reading == nullptr) return;
  note_ = reading->note;
  const ReplyTexts after = DecodeReply(reading->reply.data());
  // May empty the cache and leave `reading` dangling; the note and the decoded texts have been
  // taken from it by now.
  const record::Reading* previous = ReadingAt(i + 1);
  // The fetch of the previous reading may have dropped the cache: decode before, not after.
  const ReplyTexts before =
      previous != nullptr ? DecodeReply(previous->reply.data()) : ReplyTexts{};
  for (std::size_t f = 0; f < kReplyFieldCount; ++f) {
    compared_[f].after = after[f];
    // Without an earlier reading `before` stays as reset and nothing turns red.
    if (previous == nullptr) continue;
    compared_[f].before = before[f];
    // The meter's clock differs from reading to reading anyway, so its rows are never red.
    compared_[f].red = !compared_[f].clock && before[f] != after[f];
  }
}

std::size_t RecordForm::RedCount() const {
  return static_cast<std::size_t>(
      std::count_if(compared_.begin(), compared_.end(), [](const CompareRow& r) { return r.red; }));
}

// False with no message means no reading was chosen; other refusals leave their reason in
// action_message_. The note is checked before a writer is opened, so a bad one never touches the
// store.
bool RecordForm::SaveNote(std::string_view note) {
  action_message_.clear();
  if (chosen_reading_ < 0) return false;
  const record::Reading* reading = ReadingAt(static_cast<std::size_t>(chosen_reading_));
  if (reading == nullptr) {
    action_message_ = "Примітку не збережено: показання вже немає в журналі.";
    return false;
  }
  if (const std::string problem = record::NoteProblem(note); !problem.empty()) {
    action_message_ = "Примітку не збережено: " + problem;
    return false;
  }
  const record::ReadingId id = reading->id;
  // A connection of its own for the one write, as every writer of the store has.
  record::Store writer;
  record::StoreStatus status = writer.Open(path_, record::Store::Access::kWrite);
  // Open succeeds on a store that can only be read, so that case is turned into a failure here,
  // before SetNote is tried.
  if (status.ok() && writer.read_only())
    status = record::StoreStatus::Fail(record::StoreFault::kNewer, writer.read_only_reason());
  if (status.ok()) status = writer.SetNote(id, note);
  if (!status.ok()) {
    action_message_ = "Примітку не збережено: " + status.message + " " + RecordAdvice(status.fault);
    return false;
  }
  // The cached copy still has the old note; dropping it makes Compare read the reading anew and
  // show the saved one.
  cache_.erase(rows_[static_cast<std::size_t>(chosen_reading_)]);
  Compare();
  return true;
}

// Runs from the state of the store to the last action and the recorder's failures. A failed note's
// message stays until the next SaveNote clears it.
std::vector<std::string> RecordForm::Messages() const {
  std::vector<std::string> out;
  if (!replaced_.empty()) out.push_back(replaced_);
  if (!state_.empty()) out.push_back(state_);
  if (!action_message_.empty()) out.push_back(action_message_);
  if (recorder_ != nullptr) {
    for (std::string& line : recorder_->Failures()) out.push_back(std::move(line));
  }
  return out;
}

// Returns an empty string on success, otherwise the reason, with both outputs left untouched.
// serial is reset first, so a value from an earlier call does not linger.
std::string RecordForm::ExportSource(bool chosen_meter_only, std::string& store_path,
                                     std::optional<std::uint32_t>& serial) const {
  if (!open_) return state_.empty() ? "Журнал не відкрито." : state_;
  store_path = path_;
  serial.reset();
  if (chosen_meter_only && chosen_meter_ >= 0)
    serial = meters_[shown_meters_[static_cast<std::size_t>(chosen_meter_)]].serial;
  return {};
}

}  // namespace gm
