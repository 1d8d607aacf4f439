#include "win/unit9.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <utility>

#include "form/layout_scale.h"
#include "form/record_layout.h"
#include "form/viewer_place.h"
#include "protocol/reply_fields.h"
#include "win/app_icon.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/fonts.h"
#include "win/list_rows.h"
#include "win/wide_text.h"
#include "win/window_size.h"

TForm9* Form9 = nullptr;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr COLORREF kChangedTextColor = RGB(255, 0, 0);
// Room around a column heading's text, and between a label and the box beside it.
constexpr int kHeadingPadding = 16;
constexpr int kLabelGap = 4;
// The window can be made smaller than designed, down to this (designed pixels).
constexpr int kSmallestWidth = 480;
constexpr int kSmallestHeight = 360;

HWND CreateControl(DWORD ex_style, const wchar_t* kind, const char* text, DWORD style, HWND parent,
                   int id) {
  return CreateWindowExW(ex_style, kind, win::Utf8ToWide(text).c_str(),
                         WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// A report list that owns no rows: it asks for the texts of those it draws.
HWND CreateList(HWND parent, int id, DWORD extra_style) {
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA |
                                  LVS_SINGLESEL | LVS_SHOWSELALWAYS | extra_style,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES);
  return list;
}

template <std::size_t N>
void AddColumns(HWND list, const std::array<gm::RecordColumn, N>& columns) {
  for (std::size_t i = 0; i < N; ++i) {
    std::wstring caption = win::Utf8ToWide(columns[i].caption);
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = caption.data();
    c.cx = columns[i].width;
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
  }
}

// Each column its designed width at the density, or wider where its heading needs it.
// Returns what the last column's heading needs, less than which it is never made.
template <std::size_t N>
int FitColumns(HWND list, const std::array<gm::RecordColumn, N>& columns, int dpi) {
  int heading = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::wstring caption = win::Utf8ToWide(columns[i].caption);
    heading = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                            reinterpret_cast<LPARAM>(caption.c_str()))) +
              gm::ScaleToDpi(kHeadingPadding, dpi);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, i,
                 std::max(gm::ScaleToDpi(columns[i].width, dpi), heading));
  }
  return heading;
}

void Move(HWND control, const gm::Box& box) {
  SetWindowPos(control, nullptr, box.x, box.y, std::max(box.width, 1), std::max(box.height, 1),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// UTF-8 into a buffer the list gave, cut where it ends.
void CopyText(const std::string& text, wchar_t* to, int room) {
  if (to == nullptr || room <= 0) return;
  const std::wstring wide = win::Utf8ToWide(text);
  const std::size_t n = std::min(wide.size(), static_cast<std::size_t>(room - 1));
  wide.copy(to, n);
  to[n] = L'\0';
}

}  // namespace

TForm9::TForm9(HWND owner, std::string store_path, const gm::Recorder* recorder)
    : logic_(std::move(store_path), recorder), owner_(owner) {
  Form9 = this;
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &TForm9::WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = win::AppIcon(false);
    type.hIconSm = win::AppIcon(true);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = L"TForm9";
    return RegisterClassExW(&type) != 0;
  }();
  (void)registered;
  CreateWindowExW(WS_EX_CONTROLPARENT, L"TForm9", win::Utf8ToWide(gm::kRecordWindowCaption).c_str(),
                  kStyle, CW_USEDEFAULT, CW_USEDEFAULT, gm::kRecordClientWidth,
                  gm::kRecordClientHeight, owner, nullptr, GetModuleHandleW(nullptr), this);
  BuildControls();
  ApplyLayout(win::WindowDpi(hwnd_));
}

TForm9::~TForm9() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (Form9 == this) Form9 = nullptr;
  DeleteObject(font_);
  if (compare_row_images_ != nullptr)
    ImageList_Destroy(static_cast<HIMAGELIST>(compare_row_images_));
}

int TForm9::Px(int designed) const {
  return gm::ScaleToDpi(designed, dpi_);
}

void TForm9::BuildControls() {
  FindLabel = CreateControl(0, L"STATIC", gm::kFindLabel.caption, SS_LEFT | SS_NOPREFIX, hwnd_,
                            win::kFindLabelId);
  FindEdit = CreateControl(WS_EX_CLIENTEDGE, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, hwnd_,
                           win::kFindEditId);
  MeterList = CreateList(hwnd_, win::kMeterListId, 0);
  AddColumns(MeterList, gm::kMeterColumns);
  ReadingList = CreateList(hwnd_, win::kReadingListId, 0);
  AddColumns(ReadingList, gm::kReadingColumns);
  NoteLabel = CreateControl(0, L"STATIC", gm::kNoteLabel.caption, SS_LEFT | SS_NOPREFIX, hwnd_,
                            win::kNoteLabelId);
  NoteEdit = CreateControl(WS_EX_CLIENTEDGE, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, hwnd_,
                           win::kNoteEditId);
  NoteButton = CreateControl(0, L"BUTTON", gm::kNoteButton.caption, WS_TABSTOP | BS_PUSHBUTTON,
                             hwnd_, win::kNoteButtonId);
  // Its image list only sets the rows' height, and is the window's to destroy.
  CompareGrid = CreateList(hwnd_, win::kCompareGridId, LVS_SHAREIMAGELISTS);
  AddColumns(CompareGrid, gm::kCompareColumns);
  SendMessageW(CompareGrid, LVM_SETITEMCOUNT, gm::kReplyFieldCount, 0);
  // Read-only, and scrolled where there is more to say than it shows.
  MessageLine =
      CreateControl(0, L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, hwnd_,
                    win::kMessageLineId);
  // The Tab key follows the order of the child windows.
  HWND after = HWND_TOP;
  for (const char* name : gm::kRecordTabPath) {
    const std::string_view n = name;
    HWND control = n == "FindEdit"      ? FindEdit
                   : n == "MeterList"   ? MeterList
                   : n == "ReadingList" ? ReadingList
                   : n == "NoteEdit"    ? NoteEdit
                   : n == "NoteButton"  ? NoteButton
                                        : CompareGrid;
    SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = control;
  }
}

void TForm9::ApplyLayout(int dpi) {
  dpi_ = dpi;
  HFONT old_font = font_;
  font_ = win::NamedFont(win::Utf8ToWide(gm::kWindowFont.name).c_str(), Px(gm::kWindowFont.height),
                         DEFAULT_CHARSET);
  for (HWND control : {FindLabel, FindEdit, MeterList, ReadingList, NoteLabel, NoteEdit, NoteButton,
                       CompareGrid, MessageLine}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  if (old_font != nullptr) DeleteObject(old_font);
  last_least_[MeterList] = FitColumns(MeterList, gm::kMeterColumns, dpi_);
  last_least_[ReadingList] = FitColumns(ReadingList, gm::kReadingColumns, dpi_);
  last_least_[CompareGrid] = FitColumns(CompareGrid, gm::kCompareColumns, dpi_);
  // All 40 values in view at once where the window has its designed height.
  compare_row_images_ = win::SetListRowHeight(CompareGrid, Px(gm::kCompareRowHeight));
  FitCompareRows();
  // The designed size, but never larger than the screen's work area. The controls are placed
  // once, in the size the window ends with: a list placed in a size between would take up
  // scroll bars there and keep them.
  laying_out_ = true;
  win::ResizeClient(hwnd_, Px(gm::kRecordClientWidth), Px(gm::kRecordClientHeight));
  win::FitToWorkArea(hwnd_);
  // The comparison's columns are as wide as their texts in this font, which at another
  // density is not the designed width scaled; where the screen cuts the window's height a
  // vertical bar takes room besides. The window is made wider by what the columns lack,
  // so that no column is cut and no horizontal bar appears; width beyond the design goes
  // to the comparison.
  const int lacking = CompareWidthNeeded() - Px(gm::kCompareGrid.box.width);
  if (lacking > 0) {
    RECT client;
    GetClientRect(hwnd_, &client);
    win::ResizeClient(hwnd_, Px(gm::kRecordClientWidth) + lacking, client.bottom);
    win::FitToWorkArea(hwnd_);
  }
  laying_out_ = false;
  PlaceControls();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

int TForm9::CompareWidthNeeded() {
  // The captions are the main window's, known before any reading is shown: the first column
  // is made as wide as the widest of all 40, not only of those in view.
  int captions = static_cast<int>(SendMessageW(CompareGrid, LVM_GETCOLUMNWIDTH, 0, 0));
  for (const gm::ReplyField& field : gm::kReplyFields) {
    const std::wstring caption = win::Utf8ToWide(field.caption);
    captions = std::max(captions,
                        static_cast<int>(SendMessageW(CompareGrid, LVM_GETSTRINGWIDTHW, 0,
                                                      reinterpret_cast<LPARAM>(caption.c_str()))) +
                            Px(kHeadingPadding));
  }
  SendMessageW(CompareGrid, LVM_SETCOLUMNWIDTH, 0, captions);
  // The values are known only as they are shown; each value column is made ready for the
  // widest a value can be, a 32-bit count's least, so that a reading shown later does not
  // widen it past the room.
  const int value = static_cast<int>(SendMessageW(CompareGrid, LVM_GETSTRINGWIDTHW, 0,
                                                  reinterpret_cast<LPARAM>(L"-2147483648"))) +
                    Px(kHeadingPadding);
  for (int c = 1; c + 1 < static_cast<int>(gm::kCompareColumns.size()); ++c) {
    if (SendMessageW(CompareGrid, LVM_GETCOLUMNWIDTH, c, 0) < value)
      SendMessageW(CompareGrid, LVM_SETCOLUMNWIDTH, c, value);
  }
  last_least_[CompareGrid] = std::max(last_least_[CompareGrid], value);
  int columns = 0;
  for (int c = 0; c + 1 < static_cast<int>(gm::kCompareColumns.size()); ++c)
    columns += static_cast<int>(SendMessageW(CompareGrid, LVM_GETCOLUMNWIDTH, c, 0));
  columns += last_least_[CompareGrid];
  // Whether the 40 rows fit the height the comparison gets in the window as it is now.
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(CompareGrid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int height = Px(gm::kCompareGrid.box.height) + client.bottom - Px(gm::kRecordClientHeight);
  const int rows = static_cast<int>(gm::kReplyFieldCount) * (row.bottom - row.top);
  const int edges = 2 * GetSystemMetrics(SM_CYEDGE);
  const bool scrolls = rows + win::HeadingHeight(CompareGrid) + edges > height;
  // A pixel to spare, as for the rows.
  return columns + 1 + 2 * GetSystemMetrics(SM_CXEDGE) +
         (scrolls ? GetSystemMetrics(SM_CXVSCROLL) : 0);
}

void TForm9::DecideCompareBars() {
  // A list decides its scroll bars on the client area it has, which its bars have already
  // made smaller: once both stand, they stay although the rows and the columns would fit
  // without them. With its rows taken away and its last column narrowed, neither bar is
  // needed; given back, it decides anew on all of its room.
  const int last = static_cast<int>(gm::kCompareColumns.size()) - 1;
  SendMessageW(CompareGrid, LVM_SETCOLUMNWIDTH, last, 1);
  SendMessageW(CompareGrid, LVM_SETITEMCOUNT, 0, 0);
  SendMessageW(CompareGrid, LVM_SETITEMCOUNT, gm::kReplyFieldCount, 0);
  win::FillLastColumn(CompareGrid, last_least_[CompareGrid]);
}

void TForm9::FitCompareRows() {
  // Rounded to whole pixels at this density, the 40 rows must still fit the designed height
  // below the heading, in the height the heading takes in its font, with two designed pixels to
  // spare: rows that fill the room exactly bring up a vertical bar under Wine.
  const int rows_room = Px(gm::kCompareGrid.box.height) - 2 * GetSystemMetrics(SM_CYEDGE) -
                        win::HeadingHeight(CompareGrid);
  const int row_height = std::min(Px(gm::kCompareRowHeight),
                                  (rows_room - Px(2)) / static_cast<int>(gm::kReplyFieldCount));
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(CompareGrid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  if (row.bottom - row.top != row_height) {
    compare_row_images_ = win::SetListRowHeight(CompareGrid, row_height);
  }
}

void TForm9::PlaceControls() {
  if (MessageLine == nullptr) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  // Width the window has beyond its design goes to the comparison, height to the lists;
  // the note and the messages keep to the bottom edge.
  const int dx = client.right - Px(gm::kRecordClientWidth);
  const int dy = client.bottom - Px(gm::kRecordClientHeight);
  const int upper = dy / 2;
  const auto at = [this](const gm::RecordControl& c) { return gm::ScaleToDpi(c.box, dpi_); };
  // Texts are measured on a memory device context of the screen, as the main window's are.
  const HDC measure = CreateCompatibleDC(nullptr);
  const auto text_width = [&](HWND control) {
    return win::TextWidth(measure, font_, win::WindowText(control).c_str());
  };

  // A label as wide as its text needs; the box beside it starts after it.
  gm::Box label = at(gm::kFindLabel);
  label.width = std::max(label.width, text_width(FindLabel) + 1);
  Move(FindLabel, label);
  gm::Box find = at(gm::kFindBox);
  const int find_right = find.Right();
  find.x = std::max(find.x, label.Right() + Px(kLabelGap));
  find.width = std::max(find_right - find.x, Px(40));
  Move(FindEdit, find);

  gm::Box meters = at(gm::kMeterList);
  meters.height += upper;
  Move(MeterList, meters);
  gm::Box readings = at(gm::kReadingList);
  readings.y += upper;
  readings.height += dy - upper;
  Move(ReadingList, readings);

  gm::Box note_label = at(gm::kNoteLabel);
  note_label.y += dy;
  Move(NoteLabel, note_label);
  gm::Box button = at(gm::kNoteButton);
  button.y += dy;
  const int button_right = button.Right();
  button.width = std::max(button.width, text_width(NoteButton) + Px(kHeadingPadding));
  button.x = button_right - button.width;
  Move(NoteButton, button);
  DeleteDC(measure);
  gm::Box note = at(gm::kNoteBox);
  note.y += dy;
  note.width = std::max(button.x - Px(8) - note.x, Px(40));
  Move(NoteEdit, note);

  gm::Box compare = at(gm::kCompareGrid);
  compare.width += dx;
  compare.height += dy;
  Move(CompareGrid, compare);
  for (HWND list : {MeterList, ReadingList, CompareGrid})
    win::FillLastColumn(list, last_least_[list]);
  FitCompareRows();
  DecideCompareBars();
  gm::Box message = at(gm::kMessageLine);
  message.y += dy;
  message.width += dx;
  Move(MessageLine, message);
}

void TForm9::Place() {
  if (owner_ == nullptr) {
    win::FitToWorkArea(hwnd_);
    return;
  }
  const gm::Box frame = win::FrameOf(hwnd_);
  const gm::Box placed =
      gm::PlaceViewer(win::WorkAreaOf(owner_), win::FrameOf(owner_), frame.width, frame.height);
  SetWindowPos(hwnd_, nullptr, placed.x, placed.y, placed.width, placed.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm9::Show() {
  if (hwnd_ == nullptr) return;
  logic_.Refresh();
  ShowState();
  const bool was_visible = IsWindowVisible(hwnd_) != 0;
  // Placed as it turns visible (WM_SHOWWINDOW).
  ShowWindow(hwnd_, SW_SHOW);
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetActiveWindow(hwnd_);
  if (!was_visible) SetFocus(FindEdit);
}

void TForm9::RecordChanged() {
  if (hwnd_ == nullptr) return;
  // A hidden window reads the record as it is shown.
  if (!IsWindowVisible(hwnd_)) return;
  logic_.Refresh();
  ShowState();
}

void TForm9::Select(HWND list, int row) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = 0;
  // Only the rows that hold the selection or the focus: a change of every row (index -1)
  // would be a notice per row of a list that may hold 100,000.
  for (const UINT which : {LVNI_SELECTED, LVNI_FOCUSED}) {
    const auto held = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), which);
    if (held >= 0 && held != row) {
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(held),
                   reinterpret_cast<LPARAM>(&state));
    }
  }
  if (row < 0) return;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void TForm9::WidenToShownRows(HWND list) {
  // Only the rows in view are asked for: the list may hold 100,000.
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const int end =
      std::min(count, top + static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)) + 1);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int column = 0; column < columns; ++column) {
    const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
    int needed = column + 1 == columns ? last_least_[list] : width;
    for (int row = top; row < end; ++row) {
      const std::wstring text = win::Utf8ToWide(CellText(list, row, column));
      needed =
          std::max(needed, static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                                         reinterpret_cast<LPARAM>(text.c_str()))) +
                               Px(kHeadingPadding));
    }
    if (column + 1 == columns) {
      // The last column fills the room left, but keeps what its rows in view need.
      last_least_[list] = std::max(last_least_[list], needed);
    } else if (needed > width) {
      SendMessageW(list, LVM_SETCOLUMNWIDTH, column, needed);
    }
  }
  win::FillLastColumn(list, last_least_[list]);
}

void TForm9::ShowState() {
  syncing_ = true;
  SendMessageW(MeterList, LVM_SETITEMCOUNT, logic_.MeterCount(), LVSICF_NOSCROLL);
  Select(MeterList, logic_.ChosenMeter());
  InvalidateRect(MeterList, nullptr, FALSE);
  syncing_ = false;
  WidenToShownRows(MeterList);
  ShowReadings();
}

void TForm9::ShowReadings() {
  syncing_ = true;
  SendMessageW(ReadingList, LVM_SETITEMCOUNT, logic_.ReadingCount(), LVSICF_NOSCROLL);
  Select(ReadingList, logic_.ChosenReading());
  InvalidateRect(ReadingList, nullptr, FALSE);
  syncing_ = false;
  WidenToShownRows(ReadingList);
  ShowChosenReading();
}

void TForm9::ShowChosenReading() {
  InvalidateRect(CompareGrid, nullptr, FALSE);
  WidenToShownRows(CompareGrid);
  DecideCompareBars();
  const bool chosen = logic_.ChosenReading() >= 0;
  SetWindowTextW(NoteEdit, win::Utf8ToWide(logic_.Note()).c_str());
  EnableWindow(NoteEdit, chosen);
  EnableWindow(NoteButton, chosen);
  std::string messages;
  for (const std::string& line : logic_.Messages()) {
    if (!messages.empty()) messages += "\r\n";
    messages += line;
  }
  SetWindowTextW(MessageLine, win::Utf8ToWide(messages).c_str());
  // A scroll bar only where there is more to say than the box shows.
  const auto lines = SendMessageW(MessageLine, EM_GETLINECOUNT, 0, 0);
  RECT box;
  GetClientRect(MessageLine, &box);
  ShowScrollBar(MessageLine, SB_VERT, lines * Px(-gm::kWindowFont.height + 3) > box.bottom);
}

void TForm9::SaveNote() {
  (void)logic_.SaveNote(win::WideToUtf8(win::WindowText(NoteEdit)));
  // The readings list shows nothing of the note; what the form says now is shown, a note it
  // refused included.
  const std::wstring typed = win::WindowText(NoteEdit);
  ShowChosenReading();
  if (win::WideToUtf8(typed) != logic_.Note()) SetWindowTextW(NoteEdit, typed.c_str());
}

std::string TForm9::CellText(HWND list, int row, int column) {
  if (row < 0) return {};
  const auto i = static_cast<std::size_t>(row);
  if (list == MeterList && i < logic_.MeterCount()) {
    const gm::RecordMeterRow r = logic_.MeterRow(i);
    switch (column) {
      case 0:
        return r.serial;
      case 1:
        return r.size_class;
      case 2:
        return r.readings;
      case 3:
        return r.last_time;
      default:
        return {};
    }
  }
  if (list == ReadingList && i < logic_.ReadingCount()) {
    const gm::RecordReadingRow r = logic_.ReadingRow(i);
    switch (column) {
      case 0:
        return r.time;
      case 1:
        return r.port;
      case 2:
        return r.change;
      default:
        return {};
    }
  }
  if (list == CompareGrid && i < gm::kReplyFieldCount) {
    const gm::CompareRow& r = logic_.Compared()[i];
    switch (column) {
      case 0:
        return r.caption;
      case 1:
        return r.before;
      case 2:
        return r.after;
      default:
        return {};
    }
  }
  return {};
}

COLORREF TForm9::CellColour(int row, int column) const {
  const bool red = row >= 0 && static_cast<std::size_t>(row) < gm::kReplyFieldCount &&
                   column >= 1 && logic_.Compared()[static_cast<std::size_t>(row)].red;
  return red ? kChangedTextColor : GetSysColor(COLOR_WINDOWTEXT);
}

LRESULT CALLBACK TForm9::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TForm9*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm9*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // Destroyed with its owner or on its own: nothing may reach it through Form9 later.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->MessageLine = nullptr;
    if (Form9 == self) Form9 = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->OnMessage(message, wparam, lparam);
}

LRESULT TForm9::OnNotify(NMHDR* header) {
  HWND list = header->hwndFrom;
  if (list != MeterList && list != ReadingList && list != CompareGrid) return 0;
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
      if ((item.mask & LVIF_TEXT) != 0) {
        CopyText(CellText(list, item.iItem, item.iSubItem), item.pszText, item.cchTextMax);
      }
      return 0;
    }
    case LVN_ITEMCHANGED: {
      const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
      // Only a row that gains the selection chooses; the row that loses it says nothing new.
      if (syncing_ || (change->uChanged & LVIF_STATE) == 0 ||
          (change->uNewState & LVIS_SELECTED) == 0 || (change->uOldState & LVIS_SELECTED) != 0) {
        return 0;
      }
      if (list == MeterList && change->iItem != logic_.ChosenMeter()) {
        logic_.ChooseMeter(change->iItem);
        ShowReadings();
      } else if (list == ReadingList && change->iItem != logic_.ChosenReading()) {
        logic_.ChooseReading(change->iItem);
        ShowChosenReading();
      }
      return 0;
    }
    case NM_CUSTOMDRAW: {
      if (list != CompareGrid) return CDRF_DODEFAULT;
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
      switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
          return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
          return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
          draw->clrText = CellColour(static_cast<int>(draw->nmcd.dwItemSpec), draw->iSubItem);
          return CDRF_NEWFONT;
        default:
          return CDRF_DODEFAULT;
      }
    }
    default:
      return 0;
  }
}

LRESULT TForm9::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == win::kFindEditId && code == EN_CHANGE) {
        logic_.SetFindText(win::WideToUtf8(win::WindowText(FindEdit)));
        ShowState();
      } else if (id == win::kNoteButtonId && code == BN_CLICKED) {
        SaveNote();
      } else if (id == IDOK && GetFocus() == NoteEdit) {
        // Return in the note keeps it, as the button does.
        SaveNote();
      } else if (id == IDCANCEL) {
        // Escape closes the window as its close box does.
        ShowWindow(hwnd_, SW_HIDE);
      }
      return 0;
    }
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lparam));
    case WM_SHOWWINDOW:
      // Only the change from hidden to visible, not a window restored with its owner.
      if (wparam != 0 && lparam == 0) Place();
      break;
    case WM_SIZE:
      if (!laying_out_) PlaceControls();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize.x = Px(kSmallestWidth);
      limits->ptMinTrackSize.y = Px(kSmallestHeight);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a display of another density: laid out anew for it, where the system
      // suggests, then fitted to that display's work area.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyLayout(HIWORD(wparam));
      return 0;
    }
    case WM_CLOSE:
      // The close box only hides it, as the viewer's does.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}
