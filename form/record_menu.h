#pragma once

#include <array>

// The second menu of the main window's menu bar, after Port: the service record. Both front
// ends build it from this table, so the two windows offer the same items in the same order.

namespace gm {

enum class RecordCommand { kShowReadings, kExportCsv };

struct RecordMenuItem {
  const char* name;     // the control's name
  const char* caption;  // UTF-8
  RecordCommand command;
};

inline constexpr const char* kRecordMenuName = "Journal1";
inline constexpr const char* kRecordMenuCaption = "Журнал";
inline constexpr std::array<RecordMenuItem, 2> kRecordMenuItems = {{
    {"Readings1", "Показання…", RecordCommand::kShowReadings},
    {"ExportCsv1", "Експорт у CSV…", RecordCommand::kExportCsv},
}};

// What the save dialog of "Експорт у CSV…" offers.
inline constexpr const char* kExportDialogTitle = "Експорт у CSV";
inline constexpr const char* kExportFilterName = "CSV (*.csv)";
inline constexpr const char* kExportExtension = "csv";
// The name the dialog proposes: every reading, or the chosen meter's.
inline constexpr const char* kExportAllName = "gasmeter-record.csv";
inline constexpr const char* kExportMeterNamePrefix = "gasmeter-record-";

}  // namespace gm
