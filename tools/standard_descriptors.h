#pragma once

namespace gm {

// Makes sure descriptors 0, 1 and 2 are open, putting /dev/null on any that is not. Called
// first thing in main(): a program started with one of them closed would otherwise get it
// back from its next open, and a port or pty opened as descriptor 1 receives the printout.
// Returns false when /dev/null itself cannot be opened. `output_was_closed`, when given, says
// whether descriptor 1 was closed at start: whatever is printed then goes nowhere.
bool EnsureStandardDescriptors(bool* output_was_closed = nullptr);

}  // namespace gm
