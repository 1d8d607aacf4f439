#include "form/main_form.h"

#include <cstdio>
#include <cstring>

#include "form/recorder.h"
#include "link/link.h"
#include "link/port_name_file.h"
#include "protocol/reply_decode.h"
#include "protocol/reply_fields.h"
#include "record/reading.h"

namespace gm {

namespace {

std::size_t Slot(int box) {
  return static_cast<std::size_t>(box - 1);
}

}  // namespace

int PortItemFor(const std::string& port_name) {
  // "COM" and one digit 1 to 7, nothing before or after it, case as written.
  if (port_name.size() != 4 || port_name.compare(0, 3, "COM") != 0) return kNoPortItem;
  const char digit = port_name[3];
  if (digit < '1' || digit > '7') return kNoPortItem;
  return digit - '1';
}

int FormStart(MainForm& form) {
  form.link.PortName = LoadPortName();
  (void)StartLink(form.link);
  // The mark follows the name, whether or not the port opened.
  return PortItemFor(form.link.PortName);
}

int ChoosePort(MainForm& form, int tag) {
  if (tag < 0 || tag > 6) return kNoPortItem;
  form.link.PortName = "COM" + std::string(1, static_cast<char>('1' + tag));
  // Saved on a thread of its own, so a slow disk never freezes the window; a failed save
  // leaves sys.ini as it was, and the choice still holds for this run.
  SavePortNameInBackground(form.link.PortName);
  (void)StopLink(form.link);
  // The look for other programs on the port goes through every process of the machine; it
  // is made on the link thread, so that the menu closes at once. A refusal comes back as a
  // notice (LinkNotice).
  (void)StartLink(form.link, PortChecks::kOnLinkThread);
  return tag;
}

bool LinkNotice(MainForm& form, ReplyTexts& texts) {
  (void)ReportStartFailure(form.link);
  // Before the first click no tick runs, and so neither does this: the window shows what
  // it showed before, only sooner.
  return form.PollTimerEnabled && PollTick(form, texts);
}

bool FormEnd(LinkState& link) {
  // The port goes first: nothing below may keep it from the next program that wants it.
  (void)StopLink(link);
  if (FinishPortNameSaves(kSaveWaitAtEndMs)) return true;
  std::string why;
  switch (AbandonPortNameSaves(why)) {
    case AbandonedSave::kNone:
      return true;
    case AbandonedSave::kStopped:
      std::fprintf(stderr, "gasmeter: sys.ini not saved: %s\n", why.c_str());
      return false;
    case AbandonedSave::kLanding:
      std::fprintf(stderr, "gasmeter: sys.ini may not be saved: %s\n", why.c_str());
      return false;
  }
  return false;
}

bool ReadClick(MainForm& form) {
  RaiseReadRequest(form.link);
  if (form.PollTimerEnabled) return false;
  form.PollTimerEnabled = true;
  return true;
}

bool PollTick(MainForm& form, ReplyTexts& texts) {
  std::uint8_t reply[kParameterReplyLength];
  std::uint32_t stored = 0;
  if (!TakeReply(form.link, reply, stored)) return false;
  texts = DecodeReply(reply);
  if (form.recorder != nullptr && stored == kParameterReplyLength &&
      record::IsWholeReply(reply, stored)) {
    record::ReplyBytes bytes;
    std::memcpy(bytes.data(), reply, bytes.size());
    form.recorder->Record(bytes, form.link.PortName);
  }
  return true;
}

const char* TickTarget(std::size_t i) {
  return i < kReplyFields.size() ? kReplyFields[i].control : "";
}

bool TakesPartInMarking(int box) {
  return box >= kFirstMarkedBox && box <= kBoxCount;
}

void BoxEnter(MainForm& form, int box, std::string_view narrow_text) {
  if (!TakesPartInMarking(box)) return;
  form.SavedTexts[Slot(box)].assign(narrow_text);
}

TextColour BoxExit(const MainForm& form, int box, std::string_view narrow_text) {
  if (!TakesPartInMarking(box)) return TextColour::kWindowText;
  return narrow_text == form.SavedTexts[Slot(box)] ? TextColour::kWindowText : TextColour::kRed;
}

}  // namespace gm
