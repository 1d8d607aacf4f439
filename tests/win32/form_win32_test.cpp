// The native window's wiring, tested on its real Win32 windows under Wine: the controls
// against the layout table, the Tab key's path, the start message, the Port menu with the
// bytes of sys.ini, a read against the simulated meter, the shared focus scripts and the
// viewer. Keys and clicks go in as real input (SendInput) and through the window's own
// message loop; the menu and the timers are driven with the messages the system sends.
//
// Needs an X display (scripts/test-wine.sh starts Xvfb). The read case needs a meter on the
// port named by GASMETER_TEST_PORT; wine_window_tests on Linux sets that up.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "form/caption_fit.h"
#include "form/input_rules.h"
#include "form/layout.h"
#include "link/link.h"
#include "link/port_name_file.h"
#include "tests/form/focus_scripts.h"
#include "tests/form/serial_mask_cases.h"
#include "tests/form/size_class_reads.h"
#include "tests/support/captured_messages.h"
#include "tests/win32/window_input.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/gas.h"
#include "win/show_message.h"
#include "win/unit8.h"
#include "win/wide_text.h"

namespace gm::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The colour the main window gives a box's text when the box draws itself.
COLORREF DrawnTextColour(HWND main, HWND edit) {
  HDC dc = CreateCompatibleDC(nullptr);
  SendMessageW(main, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit));
  const COLORREF colour = GetTextColor(dc);
  DeleteDC(dc);
  return colour;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both windows on a fresh link, in a temporary working directory. The main window is
// shown and active, as after gasmeter.exe's start.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("gasmeter-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // A save still under way would land in the next test's directory.
    EXPECT_TRUE(FinishPortNameSaves(5000));
    form8.reset();
    form1.reset();
    (void)StopLink(link);
    // What is still queued for the windows just gone.
    PumpOnce();
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The sys.ini bytes once every port choice made so far has been saved.
  std::string SavedChoice() {
    EXPECT_TRUE(FinishPortNameSaves(5000)) << "a save still runs after 5 s";
    return ReadBytes("sys.ini");
  }

  void WriteSysIni(const std::string& bytes) {
    std::ofstream("sys.ini", std::ios::binary) << bytes;
  }

  void Start() {
    form1 = std::make_unique<TForm1>(link);
    form8 = std::make_unique<TForm8>(form1->Handle(), link);
    ShowWindow(form1->Handle(), SW_SHOWNORMAL);
    Activate(form1->Handle());
  }
  HWND Main() const { return form1->Handle(); }
  HWND Control(const char* name) const { return GetDlgItem(Main(), win::ControlId(name)); }
  // The focused control, a combo box standing for its edit field.
  HWND Focused() const {
    HWND focus = GetFocus();
    return GetParent(focus) == form1->ComboBox1 ? form1->ComboBox1 : focus;
  }

  LinkState link;
  CapturedMessages messages;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm8> form8;

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// --- layout ---------------------------------------------------------------------------

// The density the system reports for a window's display, read here without the window
// code's own helper.
int DisplayDpi(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  const auto for_window = reinterpret_cast<ForWindow>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (for_window != nullptr) return static_cast<int>(for_window(window));
  HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi;
}

// A designed length at `dpi`: the designed pixels themselves at 96, else the designed
// length times dpi / 96 within a pixel of rounding.
double Allowed(int dpi) {
  return dpi == 96 ? 0.0 : 1.0;
}
double Scaled(int designed, int dpi) {
  return designed * dpi / 96.0;
}
#define EXPECT_SCALED(actual, designed, dpi) \
  EXPECT_NEAR(actual, Scaled(designed, dpi), Allowed(dpi))

// The face the system really draws a control's font with.
std::wstring RealFace(HWND control) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = L"";
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return face;
}

SIZE TextExtent(HWND control) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  const std::wstring text = TextOf(control);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

bool Overlap(const RECT& a, const RECT& b) {
  RECT both;
  return IntersectRect(&both, &a, &b) != 0;
}

// Every control of the main window where the layout puts it at `dpi`, in fonts of that
// density; every caption whole beside its field, in whatever font the system gave.
void ExpectLayoutAt(TForm1& form, int dpi) {
  HWND main = form.Handle();
  const auto control = [&](const char* name) { return GetDlgItem(main, win::ControlId(name)); };
  RECT client;
  GetClientRect(main, &client);
  RECT frame;
  GetWindowRect(main, &frame);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The system makes no window larger than the screen: the designed client area where the
  // screen holds it with the frame.
  if (Scaled(kClientWidth, dpi) + (frame.right - frame.left - client.right) <=
      work.right - work.left) {
    EXPECT_SCALED(client.right, kClientWidth, dpi);
  }
  if (Scaled(kClientHeight, dpi) + (frame.bottom - frame.top - client.bottom) <=
      work.bottom - work.top) {
    EXPECT_SCALED(client.bottom, kClientHeight, dpi);
  }

  std::vector<std::pair<std::string, RECT>> others;
  for (const FieldLayout& row : kFieldLayout)
    others.push_back({row.field, PlaceOf(control(row.field))});
  for (const ButtonLayout& b : kButtonLayout) others.push_back({b.name, PlaceOf(control(b.name))});
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    HWND caption = GetDlgItem(main, win::StaticTextId(row.static_text));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(ClassOf(caption), "Static");
    EXPECT_EQ(TextOf(caption), win::Utf8ToWide(row.caption));
    const RECT c = PlaceOf(caption);
    const LOGFONTW caption_font = FontOf(caption);
    const std::wstring face = RealFace(caption);
    SCOPED_TRACE("caption in " + win::WideToAnsi(face) + " " +
                 std::to_string(-caption_font.lfHeight) + " px, " +
                 std::to_string(c.right - c.left) + " wide");
    EXPECT_SCALED(c.left, row.caption_x, dpi);
    EXPECT_SCALED(c.top, row.caption_y, dpi);
    EXPECT_SCALED(c.bottom - c.top, kCaptionHeight, dpi);
    EXPECT_GE(c.right - c.left, Scaled(row.caption_width, dpi) - Allowed(dpi));
    // Nothing clipped: the caption's text fits its control, which ends before its field and
    // overlaps no other control.
    const SIZE text = TextExtent(caption);
    EXPECT_LE(text.cx, c.right - c.left);
    EXPECT_LE(text.cy, c.bottom - c.top);
    EXPECT_LT(c.right, PlaceOf(control(row.field)).left) << "the caption ends before its field";
    for (const auto& [name, other] : others) {
      EXPECT_FALSE(Overlap(c, other)) << "reaches under " << name;
    }
    EXPECT_STREQ(caption_font.lfFaceName, L"Times New Roman");
    EXPECT_LE(-caption_font.lfHeight, Scaled(-kCaptionFont.height, dpi) + Allowed(dpi));
    EXPECT_GE(-caption_font.lfHeight, Scaled(kCaptionFloorPx, dpi) - Allowed(dpi)) << "readable";
    if (face == L"Times New Roman" || face == L"Liberation Serif") {
      // The designed font or its metric twin: the designed height.
      EXPECT_SCALED(-caption_font.lfHeight, -kCaptionFont.height, dpi);
    }
    EXPECT_EQ(GetWindowLongW(caption, GWL_STYLE) & WS_TABSTOP, 0);

    HWND field = control(row.field);
    ASSERT_NE(field, nullptr);
    const RECT f = PlaceOf(field);
    EXPECT_SCALED(f.left, row.field_x, dpi);
    EXPECT_SCALED(f.top, row.field_y, dpi);
    EXPECT_SCALED(f.right - f.left, row.field_width, dpi);
    EXPECT_SCALED(f.bottom - f.top, kFieldHeight, dpi);
    EXPECT_NE(GetWindowLongW(field, GWL_STYLE) & WS_TABSTOP, 0);
    const LOGFONTW field_font = FontOf(field);
    EXPECT_STREQ(field_font.lfFaceName, L"Tahoma");
    EXPECT_SCALED(field_font.lfHeight, kWindowFont.height, dpi);
    if (field == form.ComboBox1) {
      EXPECT_EQ(ClassOf(field), "ComboBox");
      const LONG style = GetWindowLongW(field, GWL_STYLE);
      EXPECT_EQ(style & 3, CBS_DROPDOWN) << "an edit field over a list";
      EXPECT_EQ(style & CBS_SORT, 0);
      EXPECT_EQ(TextOf(field), L"");
      EXPECT_EQ(SendMessageW(field, CB_GETCURSEL, 0, 0), CB_ERR);
    } else {
      EXPECT_EQ(ClassOf(field), "Edit");
      // A single border: the client edge, no second frame.
      EXPECT_NE(GetWindowLongW(field, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
      EXPECT_EQ(GetWindowLongW(field, GWL_STYLE) & WS_BORDER, 0);
      EXPECT_EQ(TextOf(field), win::Utf8ToWide(row.initial_text));
    }
  }
  for (const ButtonLayout& b : kButtonLayout) {
    SCOPED_TRACE(b.name);
    HWND button = control(b.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ClassOf(button), "Button");
    EXPECT_EQ(TextOf(button), win::Utf8ToWide(b.caption));
    const RECT r = PlaceOf(button);
    EXPECT_SCALED(r.left, b.x, dpi);
    EXPECT_SCALED(r.top, b.y, dpi);
    EXPECT_SCALED(r.right - r.left, b.width, dpi);
    EXPECT_SCALED(r.bottom - r.top, b.height, dpi);
    EXPECT_SCALED(FontOf(button).lfHeight, kWindowFont.height, dpi);
  }
}

// The density the runner set up for this run (GASMETER_EXPECTED_DPI), which the window's
// display must have; 0 where none is named.
int ExpectedDpi() {
  const std::string dpi = Env("GASMETER_EXPECTED_DPI");
  return dpi.empty() ? 0 : std::stoi(dpi);
}

TEST_F(Windows, ControlsStandWhereTheLayoutPutsThem) {
  Start();
  char class_name[32];
  GetClassNameA(Main(), class_name, sizeof class_name);
  EXPECT_STREQ(class_name, "TForm1");
  EXPECT_EQ(TextOf(Main()), L"Form1");
  EXPECT_NE(GetWindowLongW(Main(), GWL_STYLE) & WS_THICKFRAME, 0) << "sizeable";
  const int dpi = DisplayDpi(Main());
  if (ExpectedDpi() != 0) {
    ASSERT_EQ(dpi, ExpectedDpi()) << "the display's density";
  }
  EXPECT_EQ(form1->Dpi(), dpi);
  ExpectLayoutAt(*form1, dpi);
  if (Env("GASMETER_EXPECTED_CAPTION_FONT") == "substitute") {
    // The runner took the caption font's mapping away: the captions really are drawn in a
    // wider substitute, and some had to take a smaller height to show whole.
    int smaller = 0;
    for (const FieldLayout& row : kFieldLayout) {
      HWND caption = GetDlgItem(Main(), win::StaticTextId(row.static_text));
      const std::wstring face = RealFace(caption);
      EXPECT_TRUE(face != L"Times New Roman" && face != L"Liberation Serif")
          << win::WideToAnsi(face);
      if (-FontOf(caption).lfHeight < Scaled(-kCaptionFont.height, dpi) - Allowed(dpi)) ++smaller;
    }
    EXPECT_GT(smaller, 0);
  }
}

std::string Utf8Of(const std::wstring& text) {
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

// What the system's accessibility gives as a control's name (IAccessible's accName), as a
// screen reader asks it; empty when it gives none.
std::wstring AccessibleName(HWND control) {
  IAccessible* object = nullptr;
  // __uuidof, not IID_IAccessible: the import library makes that name an import thunk.
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    return L"";
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::wstring text;
  if (object->get_accName(self, &name) == S_OK && name != nullptr) text = name;
  SysFreeString(name);
  object->Release();
  return text;
}

// A screen reader names each box by its caption: a box has no name of its own, so the
// system takes the static text just before it in the order of the child windows. Each
// caption stands there, at every density the window is laid out for; the buttons are named
// by their texts.
TEST_F(Windows, EachBoxFollowsItsCaptionForTheSystemsAccessibility) {
  Start();
  const int dpi = DisplayDpi(Main());
  for (const int density : {dpi, dpi == 96 ? 144 : 96, dpi}) {
    SCOPED_TRACE("at " + std::to_string(density) + " dpi");
    if (density != form1->Dpi()) {
      RECT frame;
      GetWindowRect(Main(), &frame);
      SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(density, density),
                   reinterpret_cast<LPARAM>(&frame));
    }
    for (const FieldLayout& row : kFieldLayout) {
      SCOPED_TRACE(row.field);
      HWND caption = GetDlgItem(Main(), win::StaticTextId(row.static_text));
      EXPECT_EQ(GetWindow(Control(row.field), GW_HWNDPREV), caption);
    }
  }
  // The Tab key's path is the layout's still (its own case walks it with the key).
  HWND stop = GetWindow(Main(), GW_CHILD);
  for (const char* name : kTabPath) {
    while (stop != nullptr && (GetWindowLongW(stop, GWL_STYLE) & WS_TABSTOP) == 0) {
      stop = GetWindow(stop, GW_HWNDNEXT);
    }
    EXPECT_EQ(stop, Control(name)) << name;
    if (stop != nullptr) stop = GetWindow(stop, GW_HWNDNEXT);
  }

  // What the system's accessibility makes of it: each edit box bears its caption's name
  // (Windows, and Wine's oleacc too); the combo box its caption's where the system names one
  // by its label at all (Wine 8 gives it no name), and never another; the buttons their texts.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  for (const FieldLayout& row : kFieldLayout) {
    const std::wstring name = AccessibleName(Control(row.field));
    const std::wstring caption = win::Utf8ToWide(row.caption);
    if (row.control == FieldControl::kComboBox) {
      EXPECT_TRUE(name == caption || name.empty()) << row.field << ": " << Utf8Of(name);
      std::printf("%s's accessible name here: \"%s\"\n", row.field, Utf8Of(name).c_str());
    } else {
      EXPECT_EQ(name, caption) << row.field << ": " << Utf8Of(name);
    }
  }
  for (const ButtonLayout& button : kButtonLayout) {
    EXPECT_EQ(AccessibleName(Control(button.name)), win::Utf8ToWide(button.caption)) << button.name;
  }
  CoUninitialize();
}

TEST_F(Windows, LaidOutAnewWhenMovedToADisplayOfAnotherDensity) {
  Start();
  const int dpi = DisplayDpi(Main());
  const int other = dpi == 96 ? 144 : 96;
  RECT frame;
  GetWindowRect(Main(), &frame);
  // What the system sends when the window is moved to a display of another density.
  SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&frame));
  {
    SCOPED_TRACE("at " + std::to_string(other) + " dpi");
    ExpectLayoutAt(*form1, other);
  }
  SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&frame));
  {
    SCOPED_TRACE("back at " + std::to_string(dpi) + " dpi");
    ExpectLayoutAt(*form1, dpi);
  }

  // The viewer likewise: its grid, columns, rows and font.
  HWND viewer = form8->Handle();
  HWND grid = form8->StringGrid1;
  for (const int density : {other, dpi}) {
    SCOPED_TRACE("viewer at " + std::to_string(density) + " dpi");
    GetWindowRect(viewer, &frame);
    SendMessageW(viewer, WM_DPICHANGED, MAKEWPARAM(density, density),
                 reinterpret_cast<LPARAM>(&frame));
    const RECT place = PlaceOf(grid);
    EXPECT_SCALED(place.left, kGridX, density);
    EXPECT_SCALED(place.top, kGridY, density);
    EXPECT_SCALED(place.right - place.left, kGridWidth, density);
    EXPECT_SCALED(SendMessageW(grid, LVM_GETCOLUMNWIDTH, 1, 0), kGridColumnWidth, density);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(grid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    EXPECT_SCALED(row.bottom - row.top, kGridRowHeight, density);
    EXPECT_SCALED(FontOf(grid).lfHeight, kViewerFont.height, density);
  }
}

TEST_F(Windows, ComboBoxListsTheSizeClassesEightAtATime) {
  Start();
  HWND combo = form1->ComboBox1;
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 14);
  const wchar_t* sizes[] = {L"G1.6", L"G2.5", L"G4",   L"G6",   L"G10",  L"G25",  L"G40",
                            L"G65",  L"G100", L"G160", L"G250", L"G400", L"G650", L"G1000"};
  for (int i = 0; i < 14; ++i) {
    wchar_t item[16] = L"";
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, sizes[i]);
  }
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof parts;
  ASSERT_TRUE(GetComboBoxInfo(combo, &parts));
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(parts.hwndList) != FALSE; }, kSettleLimit));
  RECT list;
  GetClientRect(parts.hwndList, &list);
  const auto item_height = SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
  ASSERT_GT(item_height, 0);
  EXPECT_EQ(list.bottom / item_height, kComboVisibleItems);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  RECT closed;
  GetWindowRect(combo, &closed);
  EXPECT_SCALED(closed.bottom - closed.top, kFieldHeight, DisplayDpi(combo));
}

TEST_F(Windows, BothWindowsAreSizeableAndTheViewerFitsTheScreen) {
  Start();
  RECT before;
  GetWindowRect(Main(), &before);
  SetWindowPos(Main(), nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  RECT smaller;
  GetWindowRect(Main(), &smaller);
  EXPECT_EQ(smaller.right - smaller.left, 500) << "the main window can be made smaller";
  EXPECT_EQ(smaller.bottom - smaller.top, 300);

  HWND viewer = form8->Handle();
  const int dpi = DisplayDpi(viewer);
  EXPECT_NE(GetWindowLongW(viewer, GWL_STYLE) & WS_THICKFRAME, 0);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "created");
    if (shown) form8->Show();
    RECT frame;
    GetWindowRect(viewer, &frame);
    EXPECT_GE(frame.top, work.top);
    EXPECT_LE(frame.bottom, work.bottom) << "the whole viewer is on the screen";
    RECT client;
    GetClientRect(viewer, &client);
    EXPECT_SCALED(client.right, kViewerClientWidth, dpi);
    const RECT grid = PlaceOf(form8->StringGrid1);
    EXPECT_SCALED(grid.left, kGridX, dpi);
    EXPECT_SCALED(grid.top, kGridY, dpi);
    EXPECT_SCALED(grid.right - grid.left, kGridWidth, dpi);
    EXPECT_SCALED(client.bottom - grid.bottom, kGridBottomMargin, dpi);
    if (work.bottom - work.top >= Scaled(kViewerClientHeight + 100, dpi)) {
      EXPECT_SCALED(client.bottom, kViewerClientHeight, dpi) << "the designed size where it fits";
    }
  }
}

// How the runner expects the viewer to open on its screen (GASMETER_EXPECTED_VIEWER):
// "beside" the main window, or at the screen's "right-edge".
TEST_F(Windows, ViewerOpensBesideTheMainWindowClearOfItsMenuAndButtons) {
  Start();
  RECT main;
  GetWindowRect(Main(), &main);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Main(), MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT work = monitor.rcWork;
  const std::string screen = Env("GASMETER_EXPECTED_SCREEN");
  if (!screen.empty()) {
    ASSERT_EQ(std::to_string(work.right - work.left) + "x" + std::to_string(work.bottom - work.top),
              screen)
        << "the screen's work area";
  }
  std::vector<std::pair<std::string, RECT>> keep_clear;
  RECT port;
  ASSERT_TRUE(GetMenuItemRect(Main(), form1->MainMenu1, 0, &port));
  keep_clear.push_back({"Port", port});
  for (const ButtonLayout& b : kButtonLayout) {
    RECT r;
    GetWindowRect(Control(b.name), &r);
    keep_clear.push_back({b.name, r});
  }

  ClickAt(form1->BitBtn1);
  HWND viewer = form8->Handle();
  ASSERT_TRUE(IsWindowVisible(viewer));
  RECT v;
  GetWindowRect(viewer, &v);
  SCOPED_TRACE("viewer " + std::to_string(v.left) + "," + std::to_string(v.top) + " to " +
               std::to_string(v.right) + "," + std::to_string(v.bottom) + "; main window to " +
               std::to_string(main.right));
  EXPECT_TRUE(v.left >= work.left && v.top >= work.top && v.right <= work.right &&
              v.bottom <= work.bottom)
      << "wholly in the work area";
  for (const auto& [name, control] : keep_clear) {
    EXPECT_FALSE(Overlap(v, control)) << "covers " << name;
  }
  EXPECT_EQ(v.top, std::max(main.top, work.top));
  const std::string expected = Env("GASMETER_EXPECTED_VIEWER");
  if (expected == "beside") {
    EXPECT_EQ(v.left, main.right);
  } else if (expected == "right-edge") {
    EXPECT_EQ(v.right, work.right);
  } else {
    ADD_FAILURE() << "GASMETER_EXPECTED_VIEWER names no placement: " << expected;
  }
}

// --- fitting to the screen, scrolling ------------------------------------------------

RECT WorkAreaOf(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

bool Holds(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The window's whole frame lies in its screen's work area.
void ExpectOnTheScreen(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  const RECT work = WorkAreaOf(window);
  EXPECT_TRUE(Holds(work, frame)) << "frame " << Describe(frame) << ", work area "
                                  << Describe(work);
}

bool HasBar(HWND window, int bar) {
  return (GetWindowLongW(window, GWL_STYLE) & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

SCROLLINFO ScrollOf(HWND window, int bar) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(window, bar, &info);
  return info;
}

// A shown scroll bar of the main window reaches the whole designed layout at `dpi`: a page
// as long as the client area, the range as long as the layout.
void ExpectBarReachesTheLayout(HWND main, int bar, int dpi) {
  SCOPED_TRACE(bar == SB_HORZ ? "horizontal bar" : "vertical bar");
  RECT client;
  GetClientRect(main, &client);
  const SCROLLINFO info = ScrollOf(main, bar);
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(static_cast<int>(info.nPage), bar == SB_HORZ ? client.right : client.bottom);
  EXPECT_SCALED(info.nMax + 1, bar == SB_HORZ ? kClientWidth : kClientHeight, dpi);
}

// The main window's client area, as the scroll bars leave it, in screen coordinates.
RECT ClientOnScreen(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

// Every value control and button of the main window where the layout puts it at `dpi`.
void ExpectControlsAtTheirDesignedPlaces(HWND main, int dpi) {
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    const RECT r = PlaceOf(GetDlgItem(main, win::ControlId(row.field)));
    EXPECT_SCALED(r.left, row.field_x, dpi);
    EXPECT_SCALED(r.top, row.field_y, dpi);
  }
  for (const ButtonLayout& b : kButtonLayout) {
    SCOPED_TRACE(b.name);
    const RECT r = PlaceOf(GetDlgItem(main, win::ControlId(b.name)));
    EXPECT_SCALED(r.left, b.x, dpi);
    EXPECT_SCALED(r.top, b.y, dpi);
  }
}

// Makes the main window smaller than its layout where the screen holds the whole of it, so
// that it has something to scroll; leaves it as it opened where it already scrolls.
void MakeItScroll(HWND main) {
  if (HasBar(main, SB_HORZ) && HasBar(main, SB_VERT)) return;
  RECT frame;
  GetWindowRect(main, &frame);
  SetWindowPos(main, nullptr, 0, 0, (frame.right - frame.left) / 2, (frame.bottom - frame.top) / 2,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(HasBar(main, SB_HORZ) && HasBar(main, SB_VERT)) << "half the size scrolls";
}

// How the runner expects the main window to open on its screen (GASMETER_EXPECTED_MAIN): at
// its "designed" size without scroll bars, or cut to the screen's work area, "scrolls".
TEST_F(Windows, MainWindowFitsTheScreenAndScrollsWhenSmallerThanItsLayout) {
  Start();
  HWND main = Main();
  const int dpi = DisplayDpi(main);
  ExpectOnTheScreen(main);
  RECT client;
  GetClientRect(main, &client);
  const std::string expected = Env("GASMETER_EXPECTED_MAIN");
  if (expected == "designed") {
    EXPECT_FALSE(HasBar(main, SB_HORZ));
    EXPECT_FALSE(HasBar(main, SB_VERT));
    EXPECT_SCALED(client.right, kClientWidth, dpi);
    EXPECT_SCALED(client.bottom, kClientHeight, dpi);
    // Made smaller by the user it scrolls; made large again it does not.
    RECT frame;
    GetWindowRect(main, &frame);
    SetWindowPos(main, nullptr, 0, 0, (frame.right - frame.left) / 2,
                 (frame.bottom - frame.top) / 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    {
      SCOPED_TRACE("made smaller");
      EXPECT_TRUE(HasBar(main, SB_HORZ));
      EXPECT_TRUE(HasBar(main, SB_VERT));
      ExpectBarReachesTheLayout(main, SB_HORZ, dpi);
      ExpectBarReachesTheLayout(main, SB_VERT, dpi);
    }
    SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SCOPED_TRACE("made large again");
    EXPECT_FALSE(HasBar(main, SB_HORZ));
    EXPECT_FALSE(HasBar(main, SB_VERT));
    GetClientRect(main, &client);
    EXPECT_SCALED(client.right, kClientWidth, dpi);
    EXPECT_SCALED(client.bottom, kClientHeight, dpi);
  } else if (expected == "scrolls") {
    EXPECT_LT(client.right, Scaled(kClientWidth, dpi));
    ASSERT_TRUE(HasBar(main, SB_HORZ)) << "too wide for the screen";
    ExpectBarReachesTheLayout(main, SB_HORZ, dpi);
    ASSERT_EQ(HasBar(main, SB_VERT), client.bottom < Scaled(kClientHeight, dpi) - Allowed(dpi));
    if (HasBar(main, SB_VERT)) ExpectBarReachesTheLayout(main, SB_VERT, dpi);
  } else {
    ADD_FAILURE() << "GASMETER_EXPECTED_MAIN names no size: " << expected;
  }

  // Left partly off the screen on either side, it comes back into view when shown again,
  // its title bar reachable.
  const RECT work = WorkAreaOf(main);
  const POINT off_sides[] = {{work.right - 200, work.bottom - 100},
                             {work.left - 300, work.top - 50}};
  for (const POINT& at : off_sides) {
    SCOPED_TRACE("moved to " + std::to_string(at.x) + "," + std::to_string(at.y));
    SetWindowPos(main, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT frame;
    GetWindowRect(main, &frame);
    ASSERT_FALSE(Holds(work, frame)) << "partly off the screen: " << Describe(frame);
    ShowWindow(main, SW_HIDE);
    ShowWindow(main, SW_SHOW);
    PumpOnce();
    ExpectOnTheScreen(main);
  }
}

// The Tab key brings every control it reaches into view, as far as needed; scrolled back to
// the top left every control stands where the layout puts it.
TEST_F(Windows, MainWindowScrollsTheFocusedControlIntoView) {
  Start();
  HWND main = Main();
  const int dpi = DisplayDpi(main);
  ASSERT_NO_FATAL_FAILURE(MakeItScroll(main));
  ASSERT_EQ(Focused(), Control(kTabPath[0]));
  int moved = 0;
  for (std::size_t i = 1; i < kTabPath.size(); ++i) {
    const RECT before = PlaceOf(Control(kTabPath[0]));
    Press(VK_TAB);
    SCOPED_TRACE(kTabPath[i]);
    ASSERT_EQ(Focused(), Control(kTabPath[i]));
    RECT shown;
    GetWindowRect(Focused(), &shown);
    EXPECT_TRUE(Holds(ClientOnScreen(main), shown))
        << Describe(shown) << " in the client area " << Describe(ClientOnScreen(main));
    const RECT after = PlaceOf(Control(kTabPath[0]));
    if (after.left != before.left || after.top != before.top) ++moved;
  }
  EXPECT_GT(moved, 0) << "some control lay out of view";
  // Where Tab left it, and the scroll bars show where the view is.
  const RECT first = PlaceOf(Control(kTabPath[0]));
  const FieldLayout* first_row = FindField(kTabPath[0]);
  ASSERT_NE(first_row, nullptr);
  EXPECT_NEAR(first.left + ScrollOf(main, SB_HORZ).nPos, Scaled(first_row->field_x, dpi),
              Allowed(dpi));
  EXPECT_NEAR(first.top + ScrollOf(main, SB_VERT).nPos, Scaled(first_row->field_y, dpi),
              Allowed(dpi));

  // The scroll bars' own steps, as the system sends them when they are clicked and dragged.
  struct Step {
    UINT message;
    int code;
    const char* what;
  };
  const Step steps[] = {
      {WM_VSCROLL, SB_TOP, "vertical, to the top"},
      {WM_HSCROLL, SB_LEFT, "horizontal, to the left"},
      {WM_VSCROLL, SB_LINEDOWN, "a line down"},
      {WM_VSCROLL, SB_PAGEDOWN, "a page down"},
      {WM_HSCROLL, SB_LINERIGHT, "a line right"},
      {WM_HSCROLL, SB_PAGERIGHT, "a page right"},
      {WM_HSCROLL, SB_THUMBTRACK, "the horizontal thumb dragged half way"},
      {WM_VSCROLL, SB_THUMBTRACK, "the vertical thumb dragged half way"},
  };
  HWND mask_edit = form1->MaskEdit[1];
  const FieldLayout* mask_row = FindField("MaskEdit1");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int bar = step.message == WM_HSCROLL ? SB_HORZ : SB_VERT;
    const SCROLLINFO before = ScrollOf(main, bar);
    const int last = before.nMax + 1 - static_cast<int>(before.nPage);
    ASSERT_GT(last, 0) << "something to scroll";
    const int half = (last + 1) / 2;
    SendMessageW(main, step.message, MAKEWPARAM(step.code, step.code == SB_THUMBTRACK ? half : 0),
                 0);
    const int now = ScrollOf(main, bar).nPos;
    switch (step.code) {
      case SB_TOP:
        EXPECT_EQ(now, 0);
        break;
      case SB_LINEDOWN:
        EXPECT_GT(now, before.nPos);
        break;
      case SB_PAGEDOWN:
        EXPECT_EQ(now, std::min(last, before.nPos + static_cast<int>(before.nPage)));
        break;
      case SB_THUMBTRACK:
        EXPECT_EQ(now, half);
        break;
      default:
        break;
    }
    // The controls move with the view.
    const RECT r = PlaceOf(mask_edit);
    EXPECT_NEAR(r.left + ScrollOf(main, SB_HORZ).nPos, Scaled(mask_row->field_x, dpi),
                Allowed(dpi));
    EXPECT_NEAR(r.top + ScrollOf(main, SB_VERT).nPos, Scaled(mask_row->field_y, dpi), Allowed(dpi));
  }

  // The wheel over the window's background scrolls up, until the view is at the top.
  RECT client;
  GetClientRect(main, &client);
  POINT background{-1, -1};
  for (int y = 0; y < client.bottom && background.x < 0; y += 4) {
    for (int x = 0; x < client.right; x += 4) {
      if (ChildWindowFromPointEx(main, {x, y}, CWP_SKIPINVISIBLE) == main) {
        background = {x, y};
        break;
      }
    }
  }
  ASSERT_GE(background.x, 0) << "some of the background is in view";
  ClientToScreen(main, &background);
  SetCursorPos(background.x, background.y);
  ASSERT_GT(ScrollOf(main, SB_VERT).nPos, 0);
  for (int notch = 0; notch < 50 && ScrollOf(main, SB_VERT).nPos > 0; ++notch) {
    INPUT wheel{};
    wheel.type = INPUT_MOUSE;
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
    wheel.mi.mouseData = static_cast<DWORD>(WHEEL_DELTA);
    SendInput(1, &wheel, sizeof wheel);
    AwaitInput();
  }
  EXPECT_EQ(ScrollOf(main, SB_VERT).nPos, 0) << "the wheel scrolled to the top";
  SendMessageW(main, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 0), 0);
  EXPECT_EQ(ScrollOf(main, SB_HORZ).nPos, 0);
  ExpectControlsAtTheirDesignedPlaces(main, dpi);
}

// The viewer, left partly off the screen and hidden, comes back wholly on the screen however
// it is shown again: by BitBtn1 or by the system.
TEST_F(Windows, ViewerShownAgainLiesInsideTheWorkArea) {
  Start();
  HWND viewer = form8->Handle();
  form8->Show();
  const RECT work = WorkAreaOf(viewer);
  struct Again {
    const char* what;
    std::function<void()> show;
  };
  const Again ways[] = {
      {"by BitBtn1", [&] { ClickAt(form1->BitBtn1); }},
      {"by ShowWindow", [&] { ShowWindow(viewer, SW_SHOW); }},
  };
  const POINT off_sides[] = {{work.right - 100, work.bottom - 200},
                             {work.left - 150, work.top - 40}};
  for (const Again& way : ways) {
    for (const POINT& at : off_sides) {
      SCOPED_TRACE(std::string(way.what) + ", moved to " + std::to_string(at.x) + "," +
                   std::to_string(at.y));
      SetWindowPos(viewer, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      RECT frame;
      GetWindowRect(viewer, &frame);
      ASSERT_FALSE(Holds(work, frame)) << "partly off the screen: " << Describe(frame);
      ShowWindow(viewer, SW_HIDE);
      ASSERT_FALSE(IsWindowVisible(viewer));
      way.show();
      PumpOnce();
      ASSERT_TRUE(IsWindowVisible(viewer));
      ExpectOnTheScreen(viewer);
    }
  }
}

// --- keyboard ------------------------------------------------------------------------

TEST_F(Windows, TabFollowsTheLayoutsTabOrderAndSelectsTheText) {
  Start();
  ASSERT_EQ(Focused(), Control(kTabPath[0])) << "the first tab stop holds the focus at start";
  for (std::size_t i = 1; i <= kTabPath.size(); ++i) {
    Press(VK_TAB);
    const char* expected = kTabPath[i % kTabPath.size()];
    ASSERT_EQ(Focused(), Control(expected)) << "Tab number " << i << " should reach " << expected;
    if (ClassOf(Focused()) == "Edit") {
      DWORD start = 99;
      DWORD end = 99;
      SendMessageW(Focused(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, 0u) << expected;
      EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthW(Focused())))
          << expected << ": whole text";
    }
  }
  ShiftTab();
  EXPECT_EQ(Focused(), Control(kTabPath[kTabPath.size() - 1])) << "Shift+Tab goes back";
}

// The shared table of the seven-digit mask, played through MaskEdit1 with the keyboard and
// the clipboard: its text (blanks shown as spaces) and its selection after each case.
TEST_F(Windows, SerialNumberBoxFollowsTheMaskTable) {
  Start();
  HWND box = form1->MaskEdit[1];
  EXPECT_EQ(TextOf(box), L"       ");
  ClickAt(box);
  ASSERT_EQ(Focused(), box);
  for (const serial_mask::Case& c : serial_mask::kCases) {
    SCOPED_TRACE(c.what);
    SetWindowTextW(box, win::Utf8ToWide(c.text).c_str());
    ASSERT_EQ(TextOf(box), win::Utf8ToWide(c.text));
    SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(c.selection_start),
                 static_cast<LPARAM>(c.selection_end));
    const std::wstring input = win::Utf8ToWide(c.input);
    switch (c.action) {
      case serial_mask::Action::kType:
        Type(input);
        break;
      case serial_mask::Action::kBackspace:
        Press(VK_BACK);
        break;
      case serial_mask::Action::kDelete:
        Press(VK_DELETE);
        break;
      case serial_mask::Action::kPaste: {
        ASSERT_TRUE(OpenClipboard(Main()));
        EmptyClipboard();
        const std::size_t bytes = (input.size() + 1) * sizeof(wchar_t);
        HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
        std::memcpy(GlobalLock(data), input.c_str(), bytes);
        GlobalUnlock(data);
        SetClipboardData(CF_UNICODETEXT, data);
        CloseClipboard();
        SendKeys({{VK_CONTROL, false}, {'V', false}, {'V', true}, {VK_CONTROL, true}});
        break;
      }
      case serial_mask::Action::kSetText:
        SetWindowTextW(box, input.c_str());
        break;
    }
    EXPECT_EQ(TextOf(box), win::Utf8ToWide(c.after.text));
    if (c.after.selection_start >= 0) {
      DWORD start = 0;
      DWORD end = 0;
      SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(static_cast<int>(start), c.after.selection_start);
      EXPECT_EQ(static_cast<int>(end), c.after.selection_end);
    }
  }
}

// --- the keyboard and wheel rules ------------------------------------------------------

// The presses the main window gets from a button: BN_CLICKED, whoever sends it.
struct ClickCount {
  HWND button = nullptr;
  int clicks = 0;
};

LRESULT CALLBACK CountClicks(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                             DWORD_PTR data) {
  auto* count = reinterpret_cast<ClickCount*>(data);
  if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED &&
      reinterpret_cast<HWND>(lparam) == count->button) {
    ++count->clicks;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// One key as the row names it: its virtual key, and the extended-key flag that tells the
// keypad's Enter from Return.
INPUT KeyInput(InputKind input, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = input == InputKind::kSpace ? VK_SPACE : VK_RETURN;
  in.ki.dwFlags =
      (input == InputKind::kKeypadEnter ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

void SendKey(InputKind input, bool up) {
  INPUT in = KeyInput(input, up);
  SendInput(1, &in, sizeof in);
  AwaitInput();
}

// The main window active again with `button` focused, the viewer hidden, no read request
// raised and no click counted.
void BackToButton(TForm1& form, TForm8& viewer, LinkState& link, HWND button, ClickCount& count) {
  ShowWindow(viewer.Handle(), SW_HIDE);
  Activate(form.Handle());
  SetFocus(button);
  EXPECT_EQ(GetFocus(), button);
  link.TxPending.store(0);
  count.clicks = 0;
}

// A button's row: the key pressed on the focused button, the BN_CLICKED counted and the
// button's action looked for. A repeat row holds the key down first (whatever that does)
// and looks only at what its auto-repeat brings.
void PlayOnButton(TForm1& form, TForm8& viewer, LinkState& link, const InputRule& rule,
                  const char* name) {
  SCOPED_TRACE(name);
  HWND button = GetDlgItem(form.Handle(), win::ControlId(name));
  ClickCount count{button, 0};
  ASSERT_TRUE(
      SetWindowSubclass(form.Handle(), &CountClicks, 1, reinterpret_cast<DWORD_PTR>(&count)));
  BackToButton(form, viewer, link, button, count);
  const bool modified = rule.modifiers == InputModifiers::kHeld;
  if (modified) SendKeys({{VK_CONTROL, false}});
  if (rule.repeat == InputRepeat::kRepeat) {
    SendKey(rule.input, false);
    BackToButton(form, viewer, link, button, count);
    // A second going down without a release: the system marks it as the key's auto-repeat.
    SendKey(rule.input, false);
  } else {
    SendKey(rule.input, false);
    SendKey(rule.input, true);
  }
  const int clicks = count.clicks;
  const bool requested = link.TxPending.load() == 1;
  const bool viewer_shown = IsWindowVisible(viewer.Handle()) != FALSE;
  HWND focus = GetFocus();
  if (rule.repeat == InputRepeat::kRepeat) SendKey(rule.input, true);
  if (modified) SendKeys({{VK_CONTROL, true}});
  RemoveWindowSubclass(form.Handle(), &CountClicks, 1);

  const bool press = rule.effect == InputEffect::kPress;
  EXPECT_EQ(clicks, press ? 1 : 0);
  // What a press does: Button1 reads, BitBtn1 shows the viewer, Button2 has no action.
  EXPECT_EQ(requested, press && std::string(name) == "Button1") << "the read request";
  EXPECT_EQ(viewer_shown, press && std::string(name) == "BitBtn1") << "the viewer";
  if (!press) {
    EXPECT_EQ(focus, button) << "the focus stays";
  }
}

// The combo box's row: one wheel notch, towards the user, over its edit field or its arrow
// part, both as real input and as the message the system gives the window under the cursor.
void PlayOnComboBox(TForm1& form, const InputRule& rule, HWND focus, bool over_edit) {
  SCOPED_TRACE(over_edit ? "over the edit field" : "over the arrow part");
  HWND combo = form.ComboBox1;
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof parts;
  ASSERT_TRUE(GetComboBoxInfo(combo, &parts));
  ClickAt(focus);
  SendMessageW(combo, CB_SETCURSEL, 2, 0);  // G4
  ASSERT_EQ(TextOf(combo), L"G4");
  // The combo box's edit field holds the focus on its behalf.
  HWND focused = GetFocus();
  ASSERT_EQ(focused == combo || GetParent(focused) == combo, focus == combo);
  if (focus != combo) {
    ASSERT_EQ(focused, focus);
  }
  POINT at{(parts.rcItem.left + parts.rcItem.right) / 2,
           (parts.rcItem.top + parts.rcItem.bottom) / 2};
  if (!over_edit) {
    at = {(parts.rcButton.left + parts.rcButton.right) / 2,
          (parts.rcButton.top + parts.rcButton.bottom) / 2};
  }
  ClientToScreen(combo, &at);
  SetCursorPos(at.x, at.y);
  INPUT wheel{};
  wheel.type = INPUT_MOUSE;
  wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
  wheel.mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);
  SendInput(1, &wheel, sizeof wheel);
  AwaitInput();
  SendMessageW(over_edit ? parts.hwndItem : combo, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA),
               MAKELPARAM(at.x, at.y));
  if (rule.effect == InputEffect::kScroll) {
    EXPECT_TRUE(PumpUntil([&] { return TextOf(combo) != L"G4"; }, kSettleLimit))
        << "the wheel moves through the list";
  } else {
    AwaitInput();  // and whatever the wheel posted
    EXPECT_EQ(TextOf(combo), L"G4");
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  }
  EXPECT_EQ(GetFocus(), focused) << "the wheel takes no focus";
}

// The shared table of the keyboard and wheel rules (form/input_rules.h), each row played on
// the real controls with real input.
TEST_F(Windows, ControlsKeepTheInputRules) {
  Start();
  for (const InputRule& rule : kInputRules) {
    SCOPED_TRACE(rule.why);
    if (rule.control == InputControl::kButton) {
      for (const char* name : {"Button1", "Button2", "BitBtn1"}) {
        PlayOnButton(*form1, *form8, link, rule, name);
      }
    } else {
      HWND focus = rule.focus == InputFocus::kFocused ? form1->ComboBox1 : form1->MaskEdit[4];
      for (const bool over_edit : {true, false}) PlayOnComboBox(*form1, rule, focus, over_edit);
    }
  }
}

// After a read shows a size class, the wheel in the size class box goes on from it, not from
// the top of the list (tests/form/size_class_reads.h).
TEST_F(Windows, WheelAfterAReadGoesOnFromTheSizeClassShown) {
  Start();
  HWND combo = form1->ComboBox1;
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof parts;
  ASSERT_TRUE(GetComboBoxInfo(combo, &parts));
  for (const size_class_reads::Read& read : size_class_reads::kReads) {
    SCOPED_TRACE(read.shown + std::string(" from byte ") + std::to_string(read.size_class));
    ClickAt(form1->MaskEdit[2]);
    const auto reply = size_class_reads::ReplyWithSizeClass(read.size_class);
    {
      std::lock_guard<std::mutex> lock(link.RxLock);
      std::copy(reply.begin(), reply.end(), link.RxBuffer);
    }
    SendMessageW(Main(), WM_TIMER, win::kTimer1Id, 0);
    EXPECT_EQ(TextOf(combo), win::Utf8ToWide(read.shown));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), read.entry);
    // Clicked into, then one notch towards the user over the edit field.
    ClickAt(parts.hwndItem);
    ASSERT_EQ(GetFocus(), parts.hwndItem);
    POINT at{(parts.rcItem.left + parts.rcItem.right) / 2,
             (parts.rcItem.top + parts.rcItem.bottom) / 2};
    ClientToScreen(combo, &at);
    SetCursorPos(at.x, at.y);
    INPUT wheel{};
    wheel.type = INPUT_MOUSE;
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
    wheel.mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);
    SendInput(1, &wheel, sizeof wheel);
    AwaitInput();
    if (read.after_notch != nullptr) {
      const std::wstring after = win::Utf8ToWide(read.after_notch);
      EXPECT_TRUE(PumpUntil([&] { return TextOf(combo) == after; }, kSettleLimit))
          << win::WideToAnsi(TextOf(combo));
    }
  }
}

// --- start, messages, Port menu ---------------------------------------------------------

TEST_F(Windows, StartMarksTheRememberedPortEvenWhenItFails) {
  WriteSysIni("COM6");
  bool shown_before = true;
  SetMessageSink(
      [](void* flag, const std::string&) {
        *static_cast<bool*>(flag) = Form1 != nullptr && IsWindowVisible(Form1->Handle());
      },
      &shown_before);
  Start();
  EXPECT_FALSE(shown_before) << "the port's message comes before the window shows";
  EXPECT_EQ(link.LinkRunning.load(), 0);
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STATE | MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(form1->Port1, 5, TRUE, &item));
  EXPECT_NE(item.fState & MFS_CHECKED, 0u);
  EXPECT_NE(item.fType & MFT_RADIOCHECK, 0u);
  EXPECT_EQ(GetMenuDefaultItem(form1->Port1, TRUE, 0), 5u);
}

TEST_F(Windows, NameOutsideTheMenuMarksNoItem) {
  WriteSysIni("COM8");
  Start();
  for (UINT position = 0; position < 7; ++position) {
    EXPECT_EQ(GetMenuState(form1->Port1, position, MF_BYPOSITION) & MF_CHECKED, 0u) << position;
  }
  EXPECT_EQ(GetMenuDefaultItem(form1->Port1, TRUE, 0), static_cast<UINT>(-1));
}

// Finds the message box this process shows, reads its text and presses OK.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher()
      : thread_([this] {
          const auto end = Clock::now() + 20s;
          while (Clock::now() < end && !stop_) {
            HWND box = FindWindowW(L"#32770", L"gasmeter");
            if (box != nullptr) {
              wchar_t text[256] = L"";
              GetDlgItemTextW(box, 0xFFFF, text, 256);
              {
                std::lock_guard<std::mutex> lock(mutex_);
                text_ = text;
              }
              PostMessageW(box, WM_COMMAND, IDOK, 0);
              return;
            }
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~MessageBoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::wstring Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::wstring text_;
  std::thread thread_;
};

TEST_F(Windows, MessageBoxShowsTheUtf8TextItIsGiven) {
  MessageBoxWatcher watcher;
  // "Порт ÿÿÿÿ не обнаружен" in UTF-8, as the link hands it over for a damaged sys.ini.
  win::ShowMessageBox(nullptr,
                      "\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82 \xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF "
                      "\xD0\xBD\xD0\xB5 \xD0\xBE\xD0\xB1\xD0\xBD\xD0\xB0\xD1\x80\xD1\x83"
                      "\xD0\xB6\xD0\xB5\xD0\xBD");
  EXPECT_EQ(watcher.Text(),
            L"\u041f\u043e\u0440\u0442 \u00ff\u00ff\u00ff\u00ff \u043d\u0435 "
            L"\u043e\u0431\u043d\u0430\u0440\u0443\u0436\u0435\u043d");
}

TEST_F(Windows, DamagedSysIniIsReportedWithoutReplacementCharacters) {
  WriteSysIni("");
  // What the link says, first: the box can show it only if it is UTF-8.
  {
    CapturedMessages probe;
    LinkState other;
    other.PortName = LoadPortName();
    (void)StartLink(other);
    ASSERT_EQ(probe.texts().size(), 1u);
    const std::string& text = probe.texts()[0];
    ASSERT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                  static_cast<int>(text.size()), nullptr, 0),
              0)
        << "the link's message for this name is not UTF-8: " << text;
  }
  SetMessageSink(&win::ShowMessageBox, nullptr);
  MessageBoxWatcher watcher;
  Start();
  const std::wstring text = watcher.Text();
  EXPECT_EQ(text.find(L'\uFFFD'), std::wstring::npos) << win::WideToAnsi(text);
  EXPECT_EQ(text, L"\u041f\u043e\u0440\u0442 " + win::AnsiToWide("\xFF\xFF\xFF\xFF") +
                      L" \u043d\u0435 \u043e\u0431\u043d\u0430\u0440\u0443\u0436\u0435\u043d");
}

bool Checked(HMENU menu, int position) {
  return (GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_CHECKED) != 0;
}

TEST_F(Windows, PortMenuSavesTheChosenNameAndMarksItsItem) {
  WriteSysIni("COM1");
  Start();
  for (int tag = 0; tag < 7; ++tag) {
    SCOPED_TRACE(tag);
    // What the menu sends when the item is clicked.
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::PortItemId(tag), 0), 0);
    EXPECT_EQ(SavedChoice(), "COM" + std::to_string(tag + 1)) << "four bytes, no line end";
    EXPECT_EQ(link.PortName, "COM" + std::to_string(tag + 1));
    for (int other = 0; other < 7; ++other)
      EXPECT_EQ(Checked(form1->Port1, other), other == tag) << other;
    EXPECT_EQ(GetMenuDefaultItem(form1->Port1, TRUE, 0), static_cast<UINT>(tag));
  }
}

TEST_F(Windows, PortItemsAreToldApartByTag) {
  WriteSysIni("COM1");
  Start();
  // The third item now carries the Tag of COM5: clicking it chooses COM5.
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_DATA;
  item.dwItemData = 4;
  ASSERT_TRUE(SetMenuItemInfoW(form1->Port1, 2, TRUE, &item));
  SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::PortItemId(2), 0), 0);
  EXPECT_EQ(SavedChoice(), "COM5");
  EXPECT_EQ(link.PortName, "COM5");
}

TEST_F(Windows, PortMenuWorksFromTheKeyboard) {
  WriteSysIni("COM1");
  Start();
  // Alt opens the menu bar, Down the Port menu on its first item; three more Downs and
  // Return choose COM4.
  // The keys go in at once: the menu's own loop takes them from the queue.
  SendKeys({{VK_MENU, false},
            {VK_MENU, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_RETURN, false},
            {VK_RETURN, true}});
  EXPECT_EQ(SavedChoice(), "COM4");
  EXPECT_TRUE(Checked(form1->Port1, 3));
}

// --- a read against the meter ---------------------------------------------------------------

TEST_F(Windows, ReadShowsTheWorkedExample) {
  const std::string port = Env("GASMETER_TEST_PORT");
  const std::string expected_file = Env("GASMETER_EXPECTED_TEXTS");
  if (port.empty() || expected_file.empty())
    GTEST_SKIP() << "needs a meter: run by wine_window_tests";
  WriteSysIni(port);
  Start();
  ASSERT_TRUE(messages.texts().empty()) << messages.texts()[0];
  ASSERT_EQ(link.LinkRunning.load(), 1);
  ClickAt(form1->Button1);
  // The texts come with the link's posted notice, not with a tick: Timer1, which the click
  // started, is stopped at once, and the texts must still appear.
  ASSERT_TRUE(form1->Timer1Enabled());
  ASSERT_NE(KillTimer(form1->Handle(), win::kTimer1Id), 0) << "the click started no Timer1";
  ASSERT_TRUE(PumpUntil([&] { return TextOf(form1->MaskEdit[38]) == L"03:07:24"; }, 5s))
      << "no texts without a tick";
  std::ifstream in(expected_file);
  std::string line;
  int compared = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    const std::string name = line.substr(0, eq);
    EXPECT_EQ(win::WideToAnsi(TextOf(Control(name.c_str()))), line.substr(eq + 1)) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 40);
  // The viewer's next refresh shows the reply with its start byte cleared by the decode.
  ClickAt(form1->BitBtn1);
  ASSERT_TRUE(PumpUntil([&] { return std::string(form8->Cell(1, 1)) == "161"; }, 4s));
  EXPECT_STREQ(form8->Cell(0, 1), "0");
}

// --- the shared focus scripts ------------------------------------------------------------

class FocusScripts : public Windows {
 protected:
  void Run(const focus::Script& script) {
    Start();
    HWND box = form1->MaskEdit[focus::kScriptBox];
    SetWindowTextW(box, win::Utf8ToWide(script.start_text).c_str());
    form1->SetTextColour(focus::kScriptBox,
                         script.start_red ? TextColour::kRed : TextColour::kWindowText);
    ASSERT_EQ(Focused(), form1->MaskEdit[2]);
    for (const focus::Action& action : script.steps) Play(action);
    EXPECT_EQ(form1->Marked(focus::kScriptBox), script.red);
    EXPECT_EQ(DrawnTextColour(Main(), box),
              script.red ? RGB(255, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
    if (script.text[0] != '\0') {
      EXPECT_EQ(TextOf(box), win::Utf8ToWide(script.text));
    }
    form8.reset();
    form1.reset();
  }

  void Play(const focus::Action& action) {
    HWND box = form1->MaskEdit[focus::kScriptBox];
    switch (action.step) {
      case focus::Step::kClickBox:
        ClickAt(box);
        break;
      case focus::Step::kClickOther:
        ClickAt(form1->MaskEdit[focus::kOtherBox]);
        break;
      case focus::Step::kTab:
        Press(VK_TAB);
        break;
      case focus::Step::kType:
        SendMessageW(box, EM_SETSEL, 0, -1);
        Type(win::Utf8ToWide(action.text));
        break;
      case focus::Step::kAppendBlank:
        Press(VK_END);
        Type(L" ");
        break;
      case focus::Step::kTypeAndUndo:
        Press(VK_END);
        Type(L"7");
        Press(VK_BACK);
        break;
      case focus::Step::kDecode: {
        const auto reply = focus::ScriptReply();
        {
          std::lock_guard<std::mutex> lock(link.RxLock);
          std::copy(reply.begin(), reply.end(), link.RxBuffer);
        }
        SendMessageW(Main(), WM_TIMER, win::kTimer1Id, 0);
        break;
      }
      case focus::Step::kClickRead:
        ClickAt(form1->Button1);
        break;
      case focus::Step::kToViewer:
        form8->Show();
        Activate(form8->Handle());
        break;
      case focus::Step::kToMain:
        Activate(Main());
        break;
      case focus::Step::kMenu:
        // At once: the menu's own loop takes the keys from the queue.
        SendKeys({{VK_MENU, false},
                  {VK_MENU, true},
                  {VK_DOWN, false},
                  {VK_DOWN, true},
                  {VK_ESCAPE, false},
                  {VK_ESCAPE, true},
                  {VK_ESCAPE, false},
                  {VK_ESCAPE, true}});
        break;
    }
  }
};

TEST_F(FocusScripts, EveryScriptOfTheSharedTable) {
  for (const focus::Script& script : focus::FocusScripts()) {
    SCOPED_TRACE(script.what);
    Run(script);
    if (HasFatalFailure()) return;
  }
}

TEST_F(Windows, ComingBackToTheWindowRestoresTheFocusWithoutEnter) {
  Start();
  ClickAt(form1->MaskEdit[7]);
  Type(L"5");
  form8->Show();
  EXPECT_TRUE(PumpUntil([&] { return ActiveWithFocus(form8->Handle()); }, kSettleLimit))
      << "the viewer was not activated within 5 s";
  EXPECT_FALSE(form1->Marked(7)) << "no Exit for another window";
  Activate(Main());
  EXPECT_EQ(Focused(), form1->MaskEdit[7]) << "the focus is back in the same box";
  // No Enter ran on the way back: the visit goes on, so leaving now compares with the text
  // from before the 5 was typed.
  Press(VK_TAB);
  EXPECT_TRUE(form1->Marked(7));
}

TEST_F(Windows, MessageBoxOverTheWindowRunsNeitherStep) {
  WriteSysIni("COM1");
  Start();
  ClickAt(form1->MaskEdit[7]);
  Type(L"5");
  // A port that does not open: its message box takes the focus and gives it back.
  SetMessageSink(&win::ShowMessageBox, nullptr);
  {
    MessageBoxWatcher watcher;
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::PortItemId(1), 0), 0);
    EXPECT_NE(watcher.Text(), L"") << "the message box was shown";
  }
  // The box is gone: the main window has the focus back, and no step ran on the way.
  EXPECT_TRUE(PumpUntil([&] { return ActiveWithFocus(Main()); }, kSettleLimit))
      << "the main window did not get the focus back within 5 s";
  EXPECT_FALSE(form1->Marked(7)) << "no Exit for the message box";
  EXPECT_EQ(Focused(), form1->MaskEdit[7]);
  Press(VK_TAB);
  EXPECT_TRUE(form1->Marked(7)) << "the visit went on: Exit compares with the text before the 5";
}

// --- the viewer -----------------------------------------------------------------------------

std::wstring GridText(HWND grid, int row, int column) {
  wchar_t text[16] = L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 16;
  SendMessageW(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

TEST_F(Windows, ViewerListsTheBytesAndStaysInFrontOfItsOwner) {
  Start();
  HWND viewer = form8->Handle();
  HWND grid = form8->StringGrid1;
  char class_name[32];
  GetClassNameA(viewer, class_name, sizeof class_name);
  EXPECT_STREQ(class_name, "TForm8");
  EXPECT_EQ(TextOf(viewer), L"Form8");
  EXPECT_EQ(GetWindow(viewer, GW_OWNER), Main())
      << "owned: in front of the main window, no taskbar button";
  EXPECT_EQ(GetWindowLongW(viewer, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_FALSE(IsWindowVisible(viewer));

  const LONG style = GetWindowLongW(grid, GWL_STYLE);
  EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_NE(style & LVS_NOCOLUMNHEADER, 0) << "no heading";
  EXPECT_EQ(style & LVS_EDITLABELS, 0) << "cells not editable";
  EXPECT_NE(SendMessageW(grid, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_GRIDLINES, 0);
  EXPECT_EQ(SendMessageW(grid, LVM_GETITEMCOUNT, 0, 0), kGridRows);
  const int dpi = DisplayDpi(viewer);
  for (int column = 0; column < kGridColumns; ++column) {
    EXPECT_SCALED(SendMessageW(grid, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0),
                  kGridColumnWidth, dpi);
  }
  RECT row0{LVIR_BOUNDS, 0, 0, 0};
  RECT row1{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(grid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row0));
  SendMessageW(grid, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row1));
  EXPECT_SCALED(row0.bottom - row0.top, kGridRowHeight, dpi);
  EXPECT_SCALED(row1.top - row0.top, kGridRowHeight, dpi);
  EXPECT_SCALED(FontOf(grid).lfHeight, kViewerFont.height, dpi);

  EXPECT_EQ(GridText(grid, 0, 0), L"") << "row numbers come with the first show";
  ClickAt(form1->BitBtn1);
  EXPECT_TRUE(IsWindowVisible(viewer));
  for (int row = 0; row < kGridRows; ++row) {
    EXPECT_EQ(GridText(grid, row, 0), row <= 150 ? std::to_wstring(row) : L"") << row;
    EXPECT_EQ(GridText(grid, row, 1), L"") << "before the first refresh";
  }
  {
    std::lock_guard<std::mutex> lock(link.RxLock);
    link.RxBuffer[0] = 0x9C;
    link.RxBuffer[150] = 255;
    link.RxBuffer[151] = 7;
  }
  // The refresh timer's tick.
  SendMessageW(viewer, WM_TIMER, win::kTimer1Id, 0);
  EXPECT_EQ(GridText(grid, 0, 1), L"156");
  EXPECT_EQ(GridText(grid, 1, 1), L"0");
  EXPECT_EQ(GridText(grid, 150, 1), L"255");
  EXPECT_EQ(GridText(grid, 151, 1), L"") << "byte 151 is not shown";

  // The close box hides it; BitBtn1 shows it again.
  SendMessageW(viewer, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(viewer); }, kSettleLimit));
  EXPECT_TRUE(IsWindow(viewer));
  EXPECT_TRUE(IsWindow(Main()));
  ClickAt(form1->BitBtn1);
  EXPECT_TRUE(IsWindowVisible(viewer));
}

TEST_F(Windows, RefreshTimerRunsWhileTheViewerIsHidden) {
  Start();
  {
    std::lock_guard<std::mutex> lock(link.RxLock);
    link.RxBuffer[3] = 42;
  }
  ASSERT_TRUE(PumpUntil([&] { return std::string(form8->Cell(3, 1)) == "42"; }, 4s))
      << "a refresh within 3 s of the window's creation";
  EXPECT_FALSE(IsWindowVisible(form8->Handle()));
}

TEST_F(Windows, ViewerDestroyedFirstLeavesNothingDangling) {
  Start();
  DestroyWindow(form8->Handle());
  EXPECT_EQ(Form8, nullptr);
  ClickAt(form1->BitBtn1);  // must not reach the destroyed window
  EXPECT_TRUE(IsWindow(Main()));
}

}  // namespace
}  // namespace gm::test

int main(int argc, char** argv) {
  // As gasmeter.exe does first: the windows scale themselves to the display.
  win::EnableDpiAwareness();
  ::testing::InitGoogleTest(&argc, argv);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  return RUN_ALL_TESTS();
}
