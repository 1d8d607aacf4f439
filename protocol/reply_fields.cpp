/*
 * Defines the size class names; the decoder shows entry v - 1 for byte v.
 */
#include "protocol/reply_fields.h"

namespace gm {

const std::array<const char*, 14> kSizeClasses = {"G1.6", "G2.5", "G4",   "G6",   "G10",
                                                  "G25",  "G40",  "G65",  "G100", "G160",
                                                  "G250", "G400", "G650", "G1000"};

}  // namespace gm
