#pragma once

// Control and menu ids of the two windows, named after the layout's controls, so that the
// window code, a test or another program finds each control with GetDlgItem.
namespace win {

constexpr int StaticTextId(int n) {
  return 1000 + n;
}  // StaticText1 to StaticText40
constexpr int MaskEditId(int n) {
  return 2000 + n;
}  // MaskEdit1 to MaskEdit39
constexpr int kComboBox1Id = 3001;
constexpr int kButton1Id = 3101;
constexpr int kButton2Id = 3102;
constexpr int kBitBtn1Id = 3103;
// COM11 to COM71: the item for port n has the id 4001 + 10 n, COM11 4011, COM71 4071. The
// handler tells them apart by the Tag kept in the item's data, not by the id.
constexpr int PortItemId(int tag) {
  return 4011 + 10 * tag;
}
// The Journal menu's two items.
constexpr int kJournalReadingsItemId = 4101;
constexpr int kJournalExportItemId = 4102;
constexpr int kStringGrid1Id = 5001;
// The record window's controls, named as form/record_layout.h names them.
constexpr int kFindLabelId = 6001;
constexpr int kFindEditId = 6002;
constexpr int kMeterListId = 6003;
constexpr int kReadingListId = 6004;
constexpr int kNoteLabelId = 6005;
constexpr int kNoteEditId = 6006;
constexpr int kNoteButtonId = 6007;
constexpr int kCompareGridId = 6008;
constexpr int kMessageLineId = 6009;

// Timer1 of each window.
constexpr unsigned kTimer1Id = 1;

// Posted to the main window by the link thread when a read stored bytes.
constexpr unsigned kLinkNoticeMessage = 0x8000 + 1;  // WM_APP + 1
// Posted to the main window by the recorder's thread when it tried to add a reading.
constexpr unsigned kRecordNoticeMessage = 0x8000 + 2;
// Posted to the main window by the CSV export's thread when an export has ended.
constexpr unsigned kExportNoticeMessage = 0x8000 + 3;

}  // namespace win

#include <string_view>

#include "form/layout.h"

namespace win {

// The id of a value control by its layout row.
constexpr int FieldId(const gm::FieldLayout& row) {
  return row.control == gm::FieldControl::kComboBox ? kComboBox1Id : MaskEditId(row.box);
}

// The id of a control of the main window that takes the focus, by its name in the layout
// ("MaskEdit7", "ComboBox1", "Button1", ...); 0 for a name the window does not have.
inline int ControlId(std::string_view name) {
  if (const gm::FieldLayout* row = gm::FindField(name)) return FieldId(*row);
  if (name == "Button1") return kButton1Id;
  if (name == "Button2") return kButton2Id;
  if (name == "BitBtn1") return kBitBtn1Id;
  return 0;
}

}  // namespace win
