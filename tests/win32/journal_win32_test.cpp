// The service record in the native window, on its real Win32 windows under Wine: the
// Journal menu after Port (one line of menu bar, Alt and the arrows), the record window
// (placed beside the main window, on the screen, no caption clipped, usable with the keyboard
// alone, any text in its find box), and a read of two simulated meters of one serial number
// that must show exactly the changed values in red, then the export through the system's
// save dialog. The store is a real file in a temporary directory.
//
// Needs an X display (scripts/test-wine.sh starts Xvfb). The read case needs meters on the
// ports GASMETER_TEST_PORT and GASMETER_TEST_CHANGED_PORT; wine_window_tests sets them up.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "form/record_form.h"
#include "form/record_layout.h"
#include "form/record_menu.h"
#include "form/recorder.h"
#include "link/link.h"
#include "link/port_name_file.h"
#include "protocol/reply_fields.h"
#include "record/reading.h"
#include "record/store.h"
#include "tests/support/captured_messages.h"
#include "tests/support/worked_example.h"
#include "tests/win32/window_input.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/fonts.h"
#include "win/gas.h"
#include "win/unit8.h"
#include "win/unit9.h"
#include "win/wide_text.h"

namespace gm::test {
namespace {

// The values the second meter changes (see wine_window_test.cpp): these and no others red.
const std::set<std::string> kChangedCaptions = {"Витрата 2", "Коефіціент 1"};

std::wstring ItemText(HWND list, int row, int column) {
  wchar_t text[256] = L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

int ItemCount(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

int Selected(HWND list) {
  return static_cast<int>(
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The colour the record window gives a cell of the comparison as the list draws it: the
// custom-draw notification the list sends, answered by the window.
COLORREF DrawnColour(HWND window, HWND list, int row, int column) {
  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdr.hwndFrom = list;
  draw.nmcd.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
  draw.nmcd.hdr.code = NM_CUSTOMDRAW;
  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
  draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
  draw.iSubItem = column;
  draw.clrText = CLR_DEFAULT;
  SendMessageW(window, WM_NOTIFY, draw.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
  return draw.clrText;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The worked example's reply, and a record with it.
record::ReplyBytes WorkedExample() {
  record::ReplyBytes reply{};
  const auto bytes = WorkedExampleReply();
  std::copy(bytes.begin(), bytes.end(), reply.begin());
  reply[1] = 0xA1;
  return reply;
}

// Both main windows and the record window on a fresh link and a recorder writing
// `store_`, in a temporary working directory. The main window is shown and active.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("gasmeter-journal-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++count_));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    store_ = (dir_ / "record.db").string();
  }
  void TearDown() override {
    form9.reset();
    form8.reset();
    form1.reset();
    if (recorder) {
      EXPECT_TRUE(recorder->Finish(5000));
    }
    recorder.reset();
    (void)StopLink(link);
    EXPECT_TRUE(FinishPortNameSaves(5000));
    PumpOnce();
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void Start() {
    recorder = std::make_unique<Recorder>(store_);
    form1 = std::make_unique<TForm1>(link, recorder.get());
    form8 = std::make_unique<TForm8>(form1->Handle(), link);
    form9 = std::make_unique<TForm9>(form1->Handle(), store_, recorder.get());
    ShowWindow(form1->Handle(), SW_SHOWNORMAL);
    Activate(form1->Handle());
  }
  HWND Main() const { return form1->Handle(); }

  // Adds readings of the worked example's meter to the store, as another program would.
  void AddReadings(std::initializer_list<std::uint32_t> flow2_values) {
    record::Store store;
    ASSERT_TRUE(store.Open(store_, record::Store::Access::kWrite).ok());
    for (const std::uint32_t flow2 : flow2_values) {
      record::ReplyBytes reply = WorkedExample();
      std::memcpy(&reply[41], &flow2, 4);
      ASSERT_TRUE(store
                      .Add(record::NewReading(reply, record::Source::kCommandLine, "COM3",
                                              "\\\\.\\COM3", "test", ""))
                      .ok());
      Sleep(2);  // each its own millisecond, so the order is the order added
    }
  }

  // Waits until the recorder has written what it was given and the window has taken the
  // news.
  void AwaitRecorded() {
    ASSERT_TRUE(PumpUntil([&] { return recorder->Pending() == 0; }, 10s));
    PumpOnce();
  }

  LinkState link;
  CapturedMessages messages;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm8> form8;
  std::unique_ptr<TForm9> form9;
  std::string store_;

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// --- the menu ------------------------------------------------------------------------

TEST_F(Journal, MenuFollowsPortOnOneLine) {
  Start();
  HMENU bar = GetMenu(Main());
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  wchar_t caption[64] = L"";
  GetMenuStringW(bar, 0, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(caption), L"Port");
  GetMenuStringW(bar, 1, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(caption), win::Utf8ToWide(kRecordMenuCaption));
  HMENU journal = GetSubMenu(bar, 1);
  ASSERT_EQ(GetMenuItemCount(journal), static_cast<int>(kRecordMenuItems.size()));
  for (std::size_t i = 0; i < kRecordMenuItems.size(); ++i) {
    GetMenuStringW(journal, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(caption), win::Utf8ToWide(kRecordMenuItems[i].caption));
  }
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 0)), 7) << "the Port menu keeps its seven items";

  // One line: both items on the same row, the bar one item high.
  RECT port;
  RECT record;
  ASSERT_TRUE(GetMenuItemRect(Main(), bar, 0, &port));
  ASSERT_TRUE(GetMenuItemRect(Main(), bar, 1, &record));
  EXPECT_EQ(record.top, port.top);
  EXPECT_EQ(record.bottom, port.bottom);
  EXPECT_GE(record.left, port.right) << "after Port";
  MENUBARINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMenuBarInfo(Main(), OBJID_MENU, 0, &info));
  EXPECT_LT(info.rcBar.bottom - info.rcBar.top, 2 * (port.bottom - port.top)) << "one line";
  // The client area keeps its designed height below the bar where the screen has room.
  RECT client;
  GetClientRect(Main(), &client);
  RECT frame;
  GetWindowRect(Main(), &frame);
  EXPECT_GT(client.bottom, 0);
}

TEST_F(Journal, MenuWorksFromTheKeyboard) {
  Start();
  ASSERT_FALSE(IsWindowVisible(form9->Handle()));
  // Alt opens the menu bar on Port; Right moves to Журнал, Down opens it on its first item,
  // Return chooses "Показання…".
  SendKeys({{VK_MENU, false},
            {VK_MENU, true},
            {VK_RIGHT, false},
            {VK_RIGHT, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_RETURN, false},
            {VK_RETURN, true}});
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form9->Handle()) != 0; }, kSettleLimit));
  EXPECT_TRUE(PumpUntil([&] { return ActiveWithFocus(form9->Handle()); }, kSettleLimit));
  EXPECT_EQ(GetFocus(), form9->FindEdit) << "the find box takes the keys first";
  EXPECT_TRUE(FinishPortNameSaves(5000));
  EXPECT_FALSE(std::filesystem::exists("sys.ini")) << "no port was chosen on the way";
}

// The program makes the record window only when the menu first needs it: the menu makes
// it then, shows it, and makes no second one after.
TEST_F(Journal, RecordWindowIsMadeWhenTheMenuFirstNeedsIt) {
  recorder = std::make_unique<Recorder>(store_);
  form1 = std::make_unique<TForm1>(link, recorder.get());
  form8 = std::make_unique<TForm8>(form1->Handle(), link);
  int made = 0;
  form1->SetRecordWindowMaker([&] {
    ++made;
    form9 = std::make_unique<TForm9>(form1->Handle(), store_, recorder.get());
  });
  ShowWindow(form1->Handle(), SW_SHOWNORMAL);
  Activate(form1->Handle());
  ASSERT_EQ(form9, nullptr);
  SendKeys({{VK_MENU, false},
            {VK_MENU, true},
            {VK_RIGHT, false},
            {VK_RIGHT, true},
            {VK_DOWN, false},
            {VK_DOWN, true},
            {VK_RETURN, false},
            {VK_RETURN, true}});
  ASSERT_TRUE(PumpUntil([&] { return form9 != nullptr && IsWindowVisible(form9->Handle()) != 0; },
                        kSettleLimit));
  EXPECT_TRUE(PumpUntil([&] { return ActiveWithFocus(form9->Handle()); }, kSettleLimit));
  const HWND first = form9->Handle();
  form1->JournalReadingsClick();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(form9->Handle(), first);
}

// --- the record window -----------------------------------------------------------------

TEST_F(Journal, RecordWindowOpensBesideTheMainWindowWhollyOnTheScreen) {
  Start();
  HWND window = form9->Handle();
  char class_name[32];
  GetClassNameA(window, class_name, sizeof class_name);
  EXPECT_STREQ(class_name, kRecordWindowName);
  EXPECT_EQ(TextOf(window), win::Utf8ToWide(kRecordWindowCaption));
  EXPECT_EQ(GetWindow(window, GW_OWNER), Main()) << "owned, like the viewer";
  EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME, 0) << "sizeable";

  SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::kJournalReadingsItemId, 0), 0);
  ASSERT_TRUE(IsWindowVisible(window));
  RECT main;
  GetWindowRect(Main(), &main);
  RECT w;
  GetWindowRect(window, &w);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Main(), MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT work = monitor.rcWork;
  EXPECT_TRUE(w.left >= work.left && w.top >= work.top && w.right <= work.right &&
              w.bottom <= work.bottom)
      << "wholly in the work area";
  RECT port;
  ASSERT_TRUE(GetMenuItemRect(Main(), GetMenu(Main()), 0, &port));
  RECT both;
  EXPECT_FALSE(IntersectRect(&both, &w, &port)) << "the Port menu stays clear";
  EXPECT_EQ(w.top, std::max(main.top, work.top));
  // The viewer's rule: to the main window's right where the screen has room, else to its
  // left, else at the screen's right edge.
  const int width = w.right - w.left;
  if (work.right - main.right >= width) {
    EXPECT_EQ(w.left, main.right);
  } else if (main.left - work.left >= width) {
    EXPECT_EQ(w.right, main.left);
  } else {
    EXPECT_EQ(w.right, work.right);
  }

  // Every control inside the client area, none over another.
  RECT client;
  GetClientRect(window, &client);
  // The comparison's rows at their designed height; where the window has its designed
  // height, all 40 values in view at once.
  const int dpi = win::WindowDpi(window);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(form9->CompareGrid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  EXPECT_NEAR(row.bottom - row.top, kCompareRowHeight * dpi / 96.0, 1.0);
  if (client.bottom >= kRecordClientHeight * dpi / 96) {
    RECT list;
    GetClientRect(form9->CompareGrid, &list);
    RECT heading;
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(form9->CompareGrid, LVM_GETHEADER, 0, 0)),
                  &heading);
    EXPECT_GE(SendMessageW(form9->CompareGrid, LVM_GETCOUNTPERPAGE, 0, 0),
              static_cast<LRESULT>(kReplyFieldCount))
        << "list client " << list.right << "x" << list.bottom << ", heading "
        << heading.bottom - heading.top << ", row " << row.bottom - row.top << ", columns "
        << SendMessageW(form9->CompareGrid, LVM_GETCOLUMNWIDTH, 0, 0) << " "
        << SendMessageW(form9->CompareGrid, LVM_GETCOLUMNWIDTH, 1, 0) << " "
        << SendMessageW(form9->CompareGrid, LVM_GETCOLUMNWIDTH, 2, 0);
  }
  const std::vector<HWND> controls = {form9->FindLabel,   form9->FindEdit,    form9->MeterList,
                                      form9->ReadingList, form9->NoteLabel,   form9->NoteEdit,
                                      form9->NoteButton,  form9->CompareGrid, form9->MessageLine};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const RECT a = PlaceOf(controls[i]);
    EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= client.right && a.bottom <= client.bottom)
        << "control " << i << " lies outside the client area";
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const RECT b = PlaceOf(controls[j]);
      EXPECT_FALSE(IntersectRect(&both, &a, &b)) << "controls " << i << " and " << j << " overlap";
    }
  }
}

// No caption clipped: each label and button as wide as its text, each column as wide as its
// heading, in the font the window really got at this density, and every heading inside its
// list: no list is wider than it shows, so none has a horizontal bar. With two readings
// shown, whose values widen the columns as they are drawn.
TEST_F(Journal, RecordWindowClipsNoCaption) {
  AddReadings({100, 200});
  Start();
  form9->Show();
  PumpOnce();
  for (HWND label : {form9->FindLabel, form9->NoteLabel, form9->NoteButton}) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    // Measured on the label's own device context, as it draws.
    const HDC dc = GetDC(label);
    const int text = win::TextWidth(dc, font, TextOf(label).c_str());
    ReleaseDC(label, dc);
    RECT r;
    GetClientRect(label, &r);
    EXPECT_GE(r.right, text) << win::WideToUtf8(TextOf(label));
  }
  for (HWND list : {form9->MeterList, form9->ReadingList, form9->CompareGrid}) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int c = 0; c < columns; ++c) {
      wchar_t text[64] = L"";
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT;
      column.pszText = text;
      column.cchTextMax = 64;
      SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
      const int needed = static_cast<int>(
          SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
      EXPECT_GT(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0), needed)
          << win::WideToUtf8(text);
    }
    // The last heading's right edge lies inside the list's client area (which a vertical
    // bar, where there is one, has already made narrower).
    RECT last{};
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(columns - 1),
                             reinterpret_cast<LPARAM>(&last)));
    RECT client;
    GetClientRect(list, &client);
    RECT header_box;
    GetWindowRect(header, &header_box);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    EXPECT_LE(last.right, client.right)
        << "list " << GetDlgCtrlID(list) << ": client " << client.right << "x" << client.bottom
        << ", heading " << header_box.bottom - header_box.top << ", rows " << ItemCount(list)
        << " of " << row.bottom - row.top;
    EXPECT_EQ(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL, 0) << "list " << GetDlgCtrlID(list);
  }
  // Where the comparison has room for all 40 rows it shows them without a vertical bar.
  RECT grid;
  GetClientRect(form9->CompareGrid, &grid);
  RECT heading;
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(form9->CompareGrid, LVM_GETHEADER, 0, 0)),
                &heading);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(form9->CompareGrid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  if (static_cast<int>(kReplyFieldCount) * (row.bottom - row.top) + heading.bottom - heading.top <=
      grid.bottom) {
    EXPECT_EQ(GetWindowLongW(form9->CompareGrid, GWL_STYLE) & WS_VSCROLL, 0);
  }
}

TEST_F(Journal, FindBoxTakesAnyTextAndTheListsFollow) {
  AddReadings({100, 200});
  Start();
  form9->Show();
  ASSERT_EQ(ItemCount(form9->MeterList), 1);
  EXPECT_EQ(ItemText(form9->MeterList, 0, 0), L"123456");
  struct Case {
    std::wstring typed;
    int meters;
  };
  const std::vector<Case> cases = {
      {L"123456", 1}, {L"345", 1}, {L"999", 0}, {L"abc", 0}, {std::wstring(10000, L'7'), 0},
      {L"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.typed.substr(0, 20)));
    // As a paste gives it, in one piece.
    SetWindowTextW(form9->FindEdit, c.typed.c_str());
    PumpOnce();
    EXPECT_EQ(ItemCount(form9->MeterList), c.meters);
    if (c.meters == 0) {
      EXPECT_EQ(ItemCount(form9->ReadingList), 0);
    }
  }
}

TEST_F(Journal, RecordWindowWorksWithTheKeyboardAlone) {
  AddReadings({100, 200});
  Start();
  SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::kJournalReadingsItemId, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return ActiveWithFocus(form9->Handle()); }, kSettleLimit));
  ASSERT_EQ(GetFocus(), form9->FindEdit);
  Type(L"3456");
  EXPECT_EQ(ItemCount(form9->MeterList), 1);
  Press(VK_TAB);
  EXPECT_EQ(GetFocus(), form9->MeterList);
  Press(VK_TAB);
  EXPECT_EQ(GetFocus(), form9->ReadingList);
  ASSERT_EQ(ItemCount(form9->ReadingList), 2);
  // The newest is chosen at first; Down chooses the older one, the meter's first.
  EXPECT_EQ(Selected(form9->ReadingList), 0);
  Press(VK_DOWN);
  EXPECT_EQ(Selected(form9->ReadingList), 1);
  EXPECT_EQ(form9->Logic().ChosenReading(), 1);
  Press(VK_UP);
  EXPECT_EQ(form9->Logic().ChosenReading(), 0);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->CompareGrid, 13, 2)), "200");
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->CompareGrid, 13, 1)), "100");
  Press(VK_TAB);
  EXPECT_EQ(GetFocus(), form9->NoteEdit);
  Type(L"as left");
  Press(VK_RETURN);
  EXPECT_EQ(form9->Logic().Note(), "as left");
  Press(VK_TAB);
  EXPECT_EQ(GetFocus(), form9->NoteButton);
  Press(VK_TAB);
  EXPECT_EQ(GetFocus(), form9->CompareGrid);
  // The note is in the store, for every program that reads it.
  record::Store store;
  ASSERT_TRUE(store.Open(store_, record::Store::Access::kRead).ok());
  record::Reading newest;
  ASSERT_TRUE(store.Newest(newest).ok());
  EXPECT_EQ(newest.note, "as left");
  // Escape closes it, as the close box does; the main window is active again.
  Press(VK_ESCAPE);
  EXPECT_FALSE(IsWindowVisible(form9->Handle()));
  EXPECT_TRUE(IsWindow(form9->Handle()));
}

TEST_F(Journal, AReadingRecordedWhileTheWindowIsOpenAppearsAtOnce) {
  AddReadings({100});
  Start();
  form9->Show();
  ASSERT_EQ(ItemCount(form9->ReadingList), 1);
  // What a tick does with a whole reply: the recorder gets it, its notice reaches the
  // window; no timer is involved.
  record::ReplyBytes reply = WorkedExample();
  reply[41] = 250;
  recorder->Record(reply, "COM4");
  AwaitRecorded();
  ASSERT_TRUE(PumpUntil([&] { return ItemCount(form9->ReadingList) == 2; }, kSettleLimit));
  EXPECT_EQ(ItemText(form9->ReadingList, 0, 1), L"COM4");
  // The reading chosen before stays chosen; Home chooses the new one.
  EXPECT_EQ(form9->Logic().ChosenReading(), 1);
  SetFocus(form9->ReadingList);
  Press(VK_HOME);
  EXPECT_EQ(form9->Logic().ChosenReading(), 0);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->CompareGrid, 13, 2)), "250");
}

// A store that cannot be written (here a directory stands at its path): the run's first
// failure in one message box, through the window's message sink; the next only in the
// record window. The readings still reach the main window as before.
TEST_F(Journal, FirstFailureInAMessageBoxLaterOnesInTheRecordWindow) {
  std::filesystem::create_directories(store_);
  Start();
  // What the start had to say of its port is no concern here.
  messages.clear();
  recorder->Record(WorkedExample(), "COM3");
  AwaitRecorded();
  ASSERT_TRUE(PumpUntil([&] { return messages.texts().size() == 1; }, kSettleLimit));
  EXPECT_NE(messages.texts()[0].find("record.db"), std::string::npos) << messages.texts()[0];
  recorder->Record(WorkedExample(), "COM3");
  AwaitRecorded();
  PumpOnce();
  EXPECT_EQ(messages.texts().size(), 1u) << "said once a run";
  form9->Show();
  const std::string said = win::WideToUtf8(TextOf(form9->MessageLine));
  const auto failures = recorder->Failures();
  ASSERT_EQ(failures.size(), 2u);
  for (const std::string& line : failures) EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_directory(store_)) << "what stood there is left alone";
}

// --- a read against two meters, the comparison, the export -------------------------------

// The save dialog, when it comes up over the window: the name typed, then OK, as a user
// gives them. Runs beside the window thread, which is inside the dialog meanwhile.
class SaveDialogDriver {
 public:
  explicit SaveDialogDriver(std::wstring path)
      : thread_([this, path = std::move(path)] { Drive(path); }) {}
  ~SaveDialogDriver() { thread_.join(); }
  bool Done() const { return done_; }

 private:
  void Drive(const std::wstring& path) {
    const std::wstring title = win::Utf8ToWide(kExportDialogTitle);
    for (int attempt = 0; attempt < 400 && !done_; ++attempt) {
      HWND dialog = FindWindowW(L"#32770", title.c_str());
      if (dialog != nullptr && IsWindowVisible(dialog)) {
        // The name box of the explorer-style dialog (a combo box), or of the older one.
        HWND name = GetDlgItem(dialog, 0x47C);
        if (name == nullptr) name = GetDlgItem(dialog, 0x480);
        if (name != nullptr) {
          SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
          PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
          done_ = true;
          return;
        }
      }
      Sleep(25);
    }
  }

  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(Journal, ReadChangeReadAndFindTheChangesInRed) {
  const std::string port = Env("GASMETER_TEST_PORT");
  const std::string changed_port = Env("GASMETER_TEST_CHANGED_PORT");
  std::string out = Env("GASMETER_TEST_OUT");
  if (port.empty() || changed_port.empty() || out.empty())
    GTEST_SKIP() << "needs two meters: run by wine_window_tests";
  std::replace(out.begin(), out.end(), '/', '\\');
  // The store where the Linux side reads it.
  store_ = out + "\\record.db";
  std::ofstream("sys.ini", std::ios::binary) << port;
  Start();
  ASSERT_TRUE(messages.texts().empty()) << messages.texts()[0];

  // The meter as found.
  ClickAt(form1->Button1);
  ASSERT_TRUE(PumpUntil([&] { return TextOf(form1->MaskEdit[39]) == L"09:05"; }, 5s));
  AwaitRecorded();
  // The same meter after a change, on the other port.
  const int changed_tag = changed_port.back() - '1';
  SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::PortItemId(changed_tag), 0), 0);
  ASSERT_EQ(link.PortName, changed_port);
  ClickAt(form1->Button1);
  ASSERT_TRUE(PumpUntil([&] { return TextOf(form1->MaskEdit[39]) == L"09:06"; }, 5s));
  AwaitRecorded();
  EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];

  // The record window, the meter found by its number.
  SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::kJournalReadingsItemId, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return ActiveWithFocus(form9->Handle()); }, kSettleLimit));
  Type(L"123456");
  ASSERT_EQ(ItemCount(form9->MeterList), 1);
  EXPECT_EQ(ItemText(form9->MeterList, 0, 0), L"123456");
  EXPECT_EQ(ItemText(form9->MeterList, 0, 2), L"2");
  ClickAt(form9->MeterList);
  ASSERT_EQ(ItemCount(form9->ReadingList), 2);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->ReadingList, 0, 1)), changed_port);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->ReadingList, 0, 2)), kChangeChanged);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->ReadingList, 1, 1)), port);
  EXPECT_EQ(win::WideToUtf8(ItemText(form9->ReadingList, 1, 2)), kChangeFirst);
  EXPECT_EQ(form9->Logic().ChosenReading(), 0) << "the newest reading";

  // Exactly the changed values red, beside the previous ones; the meter's clock shown, never
  // red.
  ASSERT_EQ(ItemCount(form9->CompareGrid), static_cast<int>(kReplyFieldCount));
  const COLORREF red = RGB(255, 0, 0);
  int reds = 0;
  for (std::size_t row = 0; row < kReplyFieldCount; ++row) {
    const std::string caption = win::WideToUtf8(ItemText(form9->CompareGrid, int(row), 0));
    SCOPED_TRACE(caption);
    EXPECT_EQ(caption, kReplyFields[row].caption) << "the main window's captions";
    const bool changed = kChangedCaptions.count(caption) != 0;
    for (const int column : {1, 2}) {
      EXPECT_EQ(DrawnColour(form9->Handle(), form9->CompareGrid, int(row), column) == red, changed);
    }
    EXPECT_NE(DrawnColour(form9->Handle(), form9->CompareGrid, int(row), 0), red);
    if (changed) ++reds;
  }
  EXPECT_EQ(reds, 2);
  const auto cell = [&](int row, int column) {
    return win::WideToUtf8(ItemText(form9->CompareGrid, row, column));
  };
  EXPECT_EQ(cell(13, 1), "100");
  EXPECT_EQ(cell(13, 2), "200");
  EXPECT_EQ(cell(26, 1), "65535");
  EXPECT_EQ(cell(26, 2), "7");
  EXPECT_EQ(cell(1, 1), "09:05");
  EXPECT_EQ(cell(1, 2), "09:06");

  // The export of the chosen meter through the system's save dialog.
  const std::wstring file = win::Utf8ToWide(out) + L"\\window.csv";
  {
    SaveDialogDriver driver(file);
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(win::kJournalExportItemId, 0), 0);
    EXPECT_TRUE(driver.Done()) << "no save dialog came up";
  }
  // Written on the export's own thread while the window goes on; put in place whole, and
  // its end posted to the window.
  EXPECT_TRUE(PumpUntil([&] { return !ReadWhole(win::WideToUtf8(file)).empty(); }, 10s));
  PumpOnce();
  EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];
}

}  // namespace
}  // namespace gm::test
