#pragma once

#include <array>

#include "form/box.h"

// The record window's layout, in pixels at 96 dpi (scaled with form/layout_scale.h): the
// find box and the two lists on the left, the note under them, the comparison on the right,
// the messages along the bottom. Both front ends draw it from here.

namespace gm {

inline constexpr const char* kRecordWindowName = "TForm9";
inline constexpr const char* kRecordWindowCaption = "Журнал показань";
inline constexpr int kRecordClientWidth = 760;
inline constexpr int kRecordClientHeight = 690;
// The comparison's rows: all 40 in view at once, without scrolling.
inline constexpr int kCompareRowHeight = 15;

struct RecordColumn {
  const char* caption;  // UTF-8
  int width;            // designed pixels; the front end widens it to fit its caption
};

struct RecordControl {
  const char* name;
  const char* caption;  // a label's or button's text, empty for others
  Box box;
};

inline constexpr RecordControl kFindLabel = {"FindLabel", "Заводський номер:", {8, 10, 112, 17}};
inline constexpr RecordControl kFindBox = {"FindEdit", "", {124, 8, 268, 21}};
inline constexpr RecordControl kMeterList = {"MeterList", "", {8, 36, 384, 250}};
inline constexpr RecordControl kReadingList = {"ReadingList", "", {8, 294, 384, 290}};
inline constexpr RecordControl kNoteLabel = {"NoteLabel", "Примітка:", {8, 592, 384, 17}};
inline constexpr RecordControl kNoteBox = {"NoteEdit", "", {8, 610, 288, 21}};
inline constexpr RecordControl kNoteButton = {"NoteButton", "Зберегти", {304, 609, 88, 23}};
inline constexpr RecordControl kCompareGrid = {"CompareGrid", "", {400, 8, 352, 632}};
inline constexpr RecordControl kMessageLine = {"MessageLine", "", {8, 644, 744, 40}};

// The last column of each list takes what room is left.
inline constexpr std::array<RecordColumn, 4> kMeterColumns = {{
    {"Заводський номер", 104},
    {"Лічильник", 64},
    {"Показань", 60},
    {"Останнє", 130},
}};
inline constexpr std::array<RecordColumn, 3> kReadingColumns = {{
    {"Час", 130},
    {"Порт", 60},
    {"Зміни", 120},
}};
inline constexpr std::array<RecordColumn, 3> kCompareColumns = {{
    {"", 164},
    {"Попереднє", 84},
    {"Це показання", 84},
}};

// The Tab key's path through the window.
inline constexpr std::array<const char*, 6> kRecordTabPath = {
    "FindEdit", "MeterList", "ReadingList", "NoteEdit", "NoteButton", "CompareGrid"};

}  // namespace gm
