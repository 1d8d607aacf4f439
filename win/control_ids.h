#pragma once

// Control and menu ids of the two windows, named after the layout's controls, so that the
// window code, a test or another program finds each control with GetDlgItem.
namespace win {

constexpr int StaticTextId(int n) { return 1000 + n; }  // StaticText1 to StaticText40
constexpr int MaskEditId(int n) { return 2000 + n; }    // MaskEdit1 to MaskEdit39
constexpr int kComboBox1Id = 3001;
constexpr int kButton1Id = 3101;
constexpr int kButton2Id = 3102;
constexpr int kBitBtn1Id = 3103;
// COM11 to COM71: the item for port n has the id 4001 + 10 n, COM11 4011, COM71 4071. The
// handler tells them apart by the Tag kept in the item's data, not by the id.
constexpr int PortItemId(int tag) { return 4011 + 10 * tag; }
constexpr int kStringGrid1Id = 5001;

// Timer1 of each window.
constexpr unsigned kTimer1Id = 1;

}  // namespace win
