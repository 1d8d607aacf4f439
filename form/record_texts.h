#pragma once

#include <string>

#include "record/store_status.h"

// What the windows say about the service record. UTF-8.

namespace gm {

// The message box of a run's first failure to record a reading: what happened, why (the
// store's own words) and what to do about it.
std::string RecordFailureBox(const record::StoreStatus& status);
// One line of the record window's list of failures: the reading's local time, then why.
std::string RecordFailureLine(const std::string& local_time, const record::StoreStatus& status);
// What to do about a fault, in one sentence.
const char* RecordAdvice(record::StoreFault fault);

}  // namespace gm
