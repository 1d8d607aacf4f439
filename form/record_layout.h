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
inline constexpr int kRecordClientHeight = 600;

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
inline constexpr RecordControl kFindBox = {"FindEdit", "", {124, 8, 236, 21}};
inline constexpr RecordControl kMeterList = {"MeterList", "", {8, 36, 352, 220}};
inline constexpr RecordControl kReadingList = {"ReadingList", "", {8, 264, 352, 236}};
inline constexpr RecordControl kNoteLabel = {"NoteLabel", "Примітка:", {8, 510, 352, 17}};
inline constexpr RecordControl kNoteBox = {"NoteEdit", "", {8, 528, 256, 21}};
inline constexpr RecordControl kNoteButton = {"NoteButton", "Зберегти", {272, 527, 88, 23}};
inline constexpr RecordControl kCompareGrid = {"CompareGrid", "", {368, 8, 384, 542}};
inline constexpr RecordControl kMessageLine = {"MessageLine", "", {8, 556, 744, 40}};

inline constexpr std::array<RecordColumn, 4> kMeterColumns = {{
    {"Заводський номер", 104},
    {"Лічильник", 70},
    {"Показань", 60},
    {"Останнє", 112},
}};
inline constexpr std::array<RecordColumn, 3> kReadingColumns = {{
    {"Час", 140},
    {"Порт", 70},
    {"Зміни", 136},
}};
inline constexpr std::array<RecordColumn, 3> kCompareColumns = {{
    {"", 184},
    {"Попереднє", 96},
    {"Це показання", 96},
}};

// The Tab key's path through the window.
inline constexpr std::array<const char*, 6> kRecordTabPath = {
    "FindEdit", "MeterList", "ReadingList", "NoteEdit", "NoteButton", "CompareGrid"};

}  // namespace gm
