#pragma once

// The serial number box's seven-digit mask, as one table of cases: tests/form plays it
// against the rules themselves, and each front end plays it through its real control (a
// QLineEdit with its input mask, the subclassed Win32 EDIT), so that both are held to the
// same outcomes. Standard library only, so that any test program can include it.

namespace gm::serial_mask {

enum class Action {
  kType,       // type `input` key by key
  kBackspace,  // press Backspace once
  kDelete,     // press Delete once
  kPaste,      // paste `input` from the clipboard
  kSetText,    // set `input` as the box's text from code
};

// Where a case ends: the text and the selection.
struct Outcome {
  const char* text;
  int selection_start;
  int selection_end;
};

struct Case {
  const char* what;
  // Before: the box's text (digits from the left, blanks after them) and its selection; the
  // caret where start == end.
  const char* text;
  int selection_start;
  int selection_end;
  Action action;
  const char* input;  // UTF-8
  // After. The selection is not checked for a text set from code (start -1).
  Outcome after;
};

inline constexpr Case kCases[] = {
    // clang-format off
    {"digits fill the positions from the caret",
     "       ", 0, 0, Action::kType, "123", {"123    ", 3, 3}},
    {"letters and signs are refused",
     "       ", 0, 0, Action::kType, "12a3-45", {"12345  ", 5, 5}},
    {"no eighth character",
     "       ", 0, 0, Action::kType, "12a3b45678", {"1234567", 7, 7}},
    {"a digit overwrites the position at the caret",
     "1234567", 2, 2, Action::kType, "9", {"1294567", 3, 3}},
    {"typing over the whole text blanks it",
     "1234567", 0, 7, Action::kType, "9", {"9      ", 1, 1}},
    {"typing over part of it blanks that part",
     "1234567", 2, 5, Action::kType, "9", {"129  67", 3, 3}},
    {"a refused key leaves the selection as it is",
     "1234567", 2, 5, Action::kType, "x", {"1234567", 2, 5}},
    {"digits of another script are refused",
     "       ", 0, 0, Action::kType, "١٢", {"       ", 0, 0}},
    {"Backspace blanks the position before the caret",
     "1234567", 7, 7, Action::kBackspace, "", {"123456 ", 6, 6}},
    {"Backspace at the start changes nothing",
     "1234567", 0, 0, Action::kBackspace, "", {"1234567", 0, 0}},
    {"Backspace blanks a selection",
     "1234567", 1, 4, Action::kBackspace, "", {"1   567", 1, 1}},
    {"Delete blanks the position at the caret",
     "1234567", 0, 0, Action::kDelete, "", {" 234567", 0, 0}},
    {"Delete at the end changes nothing",
     "1234567", 7, 7, Action::kDelete, "", {"1234567", 7, 7}},
    {"Delete blanks a selection",
     "1234567", 5, 7, Action::kDelete, "", {"12345  ", 5, 5}},
    {"a paste keeps its digits only",
     "       ", 0, 0, Action::kPaste, "12 ab-34", {"1234   ", 4, 4}},
    {"a paste stops at the last position",
     "12345  ", 5, 5, Action::kPaste, "6789", {"1234567", 7, 7}},
    {"a paste over a selection blanks it",
     "1234567", 0, 7, Action::kPaste, "89", {"89     ", 2, 2}},
    {"a paste without digits leaves the selection as it is",
     "1234567", 0, 3, Action::kPaste, "abc", {"1234567", 0, 3}},
    {"a text from code: an eighth digit has no position",
     "       ", 0, 0, Action::kSetText, "16777215", {"1677721", -1, -1}},
    {"a text from code: short, filled with blanks",
     "1234567", 0, 0, Action::kSetText, "12345", {"12345  ", -1, -1}},
    {"a text from code: empty, all blank",
     "1234567", 0, 0, Action::kSetText, "", {"       ", -1, -1}},
    {"a text from code: letters dropped",
     "       ", 0, 0, Action::kSetText, "1a2b3", {"123    ", -1, -1}},
    // clang-format on
};

}  // namespace gm::serial_mask
