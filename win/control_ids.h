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
constexpr int kStringGrid1Id = 5001;

// Timer1 of each window.
constexpr unsigned kTimer1Id = 1;

// Posted to the main window by the link thread when a read stored bytes.
constexpr unsigned kLinkNoticeMessage = 0x8000 + 1;  // WM_APP + 1

}  // namespace win

#include <string>
#include <string_view>

namespace win {

// The id of a control of the main window by its name in the layout ("MaskEdit7",
// "ComboBox1", "StaticText3", "Button1", ...); 0 for a name the window does not have.
inline int ControlId(std::string_view name) {
  const auto number = [&](std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return 0;
    int n = 0;
    for (const char c : name.substr(prefix.size())) {
      if (c < '0' || c > '9' || n > 100) return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  if (name == "ComboBox1") return kComboBox1Id;
  if (name == "Button1") return kButton1Id;
  if (name == "Button2") return kButton2Id;
  if (name == "BitBtn1") return kBitBtn1Id;
  if (const int n = number("MaskEdit"); n >= 1 && n <= 39) return MaskEditId(n);
  if (const int n = number("StaticText"); n >= 1 && n <= 40) return StaticTextId(n);
  return 0;
}

}  // namespace win
