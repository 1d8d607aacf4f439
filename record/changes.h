#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/reading.h"

namespace gm::record {

// Whether the window's field `field` is the meter's own date or time: shown in a comparison,
// never counted as a change, since the meter's clock moves between any two readings.
bool IsMeterClock(std::size_t field);

struct FieldChange {
  std::size_t field = 0;  // index into kReplyFields
  std::string before;
  std::string after;
};

// The fields whose texts (as the window shows them) differ from `before` to `after`, in the
// window's order, the meter's clock left out.
std::vector<FieldChange> ChangedFields(const ReplyBytes& before, const ReplyBytes& after);

// Whether ChangedFields would find anything; quicker, for long lists.
bool AnythingChanged(const ReplyBytes& before, const ReplyBytes& after);

}  // namespace gm::record
