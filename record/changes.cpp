#include "record/changes.h"

#include <cstring>

namespace gm::record {

bool IsMeterClock(std::size_t field) {
  const FieldKind kind = kReplyFields[field].kind;
  return kind == FieldKind::kDate || kind == FieldKind::kTime;
}

std::vector<FieldChange> ChangedFields(const ReplyBytes& before, const ReplyBytes& after) {
  std::vector<FieldChange> changes;
  const ReplyTexts old_texts = DecodeReply(before.data());
  const ReplyTexts new_texts = DecodeReply(after.data());
  for (std::size_t i = 0; i < kReplyFieldCount; ++i) {
    if (IsMeterClock(i) || old_texts[i] == new_texts[i]) continue;
    changes.push_back({i, old_texts[i], new_texts[i]});
  }
  return changes;
}

bool AnythingChanged(const ReplyBytes& before, const ReplyBytes& after) {
  // Equal bytes give equal texts; only fields whose bytes differ are decoded, since two
  // values may still show the same text (every unknown size class is "Error").
  for (std::size_t i = 0; i < kReplyFieldCount; ++i) {
    const ReplyField& field = kReplyFields[i];
    if (IsMeterClock(i) || std::memcmp(before.data() + field.offset, after.data() + field.offset,
                                       FieldBytes(field.kind)) == 0)
      continue;
    if (DecodeField(i, before.data()) != DecodeField(i, after.data())) return true;
  }
  return false;
}

}  // namespace gm::record
