/*
 * Turns a failed store status into Ukrainian text for the windows: the fault alone picks the
 * advice, while the store's own message is passed on word for word.
 */
#include "form/record_texts.h"

namespace gm {

// Each path returns a string literal, so the pointer is never null and the caller must not free
// it.
const char* RecordAdvice(record::StoreFault fault) {
  using record::StoreFault;
  switch (fault) {
    case StoreFault::kNoPlace:
      return "Програмі потрібна домашня тека користувача (HOME або XDG_DATA_HOME).";
    case StoreFault::kOtherUser:
      return "Запускайте gasmeter від свого імені, без sudo: доступ до порту дає група dialout.";
    case StoreFault::kNotOurs:
      return "Цей файл не є журналом gasmeter і не змінюється: перенесіть його або вкажіть інший "
             "журнал.";
    case StoreFault::kNewer:
      return "Журнал створено новішою версією gasmeter: оновіть програму.";
    case StoreFault::kDamaged:
      return "Журнал пошкоджено: перевірте його командою gasmeter-record check.";
    case StoreFault::kFull:
      return "Диск заповнено: звільніть місце, і наступне показання буде записано.";
    case StoreFault::kBusy:
      return "Журнал зайнятий іншою програмою: зчитайте ще раз трохи згодом.";
    // Named rather than put under a default, so a compiler with switch warnings can point out a
    // fault added later; these fall through to the general advice.
    case StoreFault::kMissing:
    case StoreFault::kFailed:
    case StoreFault::kNotFound:
    case StoreFault::kAmbiguous:
    case StoreFault::kInvalid:
    case StoreFault::kNone:
      break;
  }
  return "Перевірте журнал командою gasmeter-record check.";
}

std::string RecordFailureBox(const record::StoreStatus& status) {
  // The last sentence matters because the recorder fills a box only for a run's first failure.
  return std::string("Показання не записано в журнал; зчитування лічильників триває.\n\n") +
         status.message + "\n\n" + RecordAdvice(status.fault) +
         "\n\nНаступні помилки журналу показує вікно «Журнал» → «Показання…».";
}

std::string RecordFailureLine(const std::string& local_time, const record::StoreStatus& status) {
  return local_time + ": показання не записано: " + status.message;
}

}  // namespace gm
