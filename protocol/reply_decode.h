#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/reply_fields.h"

namespace gm {

// The 40 texts of one decoded reply, in the order of kReplyFields.
using ReplyTexts = std::array<std::string, kReplyFieldCount>;

// Turns the 150 reply bytes into the texts the window shows. Values are the raw
// integers the meter sends; nothing is checked, scaled or given a unit.
ReplyTexts DecodeReply(const std::uint8_t* reply);

// The text of the one field kReplyFields[field] of the reply, as DecodeReply gives it: for a
// reader that needs a few fields of many replies (a list of readings).
std::string DecodeField(std::size_t field, const std::uint8_t* reply);

}  // namespace gm
