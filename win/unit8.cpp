#include "win/unit8.h"

#include <commctrl.h>

#include "form/layout.h"
#include "form/layout_scale.h"
#include "form/viewer_place.h"
#include "win/app_icon.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/fonts.h"
#include "win/list_rows.h"
#include "win/wide_text.h"
#include "win/window_size.h"

TForm8* Form8 = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TForm8";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

}  // namespace

TForm8::TForm8(HWND owner, gm::LinkState& link) : link_(link), owner_(owner) {
  Form8 = this;
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &TForm8::WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = win::AppIcon(false);
    type.hIconSm = win::AppIcon(true);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = kClassName;
    return RegisterClassExW(&type) != 0;
  }();
  (void)registered;
  CreateWindowExW(0, kClassName, win::Utf8ToWide(gm::kViewerCaption).c_str(), kStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, gm::kViewerClientWidth, gm::kViewerClientHeight, owner, nullptr,
                  GetModuleHandleW(nullptr), this);
  BuildGrid();
  ApplyLayout(win::WindowDpi(hwnd_));
  // The refresh runs from the window's creation for the whole run, shown or not.
  SetTimer(hwnd_, win::kTimer1Id, gm::kViewerRefreshMs, nullptr);
}

TForm8::~TForm8() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (Form8 == this) Form8 = nullptr;
  DeleteObject(font_);
  if (row_height_images_ != nullptr) ImageList_Destroy(static_cast<HIMAGELIST>(row_height_images_));
}

int TForm8::Px(int designed) const {
  return gm::ScaleToDpi(designed, dpi_);
}

void TForm8::BuildGrid() {
  // A report list without a heading, whose cells the operator cannot edit; its texts come
  // from cells_ when it draws them.
  StringGrid1 =
      CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_NOCOLUMNHEADER |
                          LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                      gm::kGridX, gm::kGridY, gm::kGridWidth, gm::kGridHeight, hwnd_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(win::kStringGrid1Id)),
                      GetModuleHandleW(nullptr), nullptr);
  SendMessageW(StringGrid1, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  for (int column = 0; column < gm::kGridColumns; ++column) {
    LVCOLUMNW c{};
    c.mask = LVCF_WIDTH;
    c.cx = gm::kGridColumnWidth;
    SendMessageW(StringGrid1, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&c));
  }
  SendMessageW(StringGrid1, LVM_SETITEMCOUNT, gm::kGridRows, 0);
}

void TForm8::ApplyLayout(int dpi) {
  dpi_ = dpi;
  HFONT old_font = font_;
  font_ = win::NamedFont(win::Utf8ToWide(gm::kViewerFont.name).c_str(), Px(gm::kViewerFont.height),
                         DEFAULT_CHARSET);
  SendMessageW(StringGrid1, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  if (old_font != nullptr) DeleteObject(old_font);
  for (int column = 0; column < gm::kGridColumns; ++column) {
    SendMessageW(StringGrid1, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                 Px(gm::kGridColumnWidth));
  }
  FitRowHeight();
  // The designed size, but never larger than the screen's work area: a 768-pixel screen
  // shows the whole window with the grid's scroll bar.
  win::ResizeClient(hwnd_, Px(gm::kViewerClientWidth), Px(gm::kViewerClientHeight));
  win::FitToWorkArea(hwnd_);
  FitGrid();
}

void TForm8::FitRowHeight() {
  row_height_images_ = win::SetListRowHeight(StringGrid1, Px(gm::kGridRowHeight));
}

void TForm8::FitGrid() {
  RECT client;
  GetClientRect(hwnd_, &client);
  SetWindowPos(StringGrid1, nullptr, Px(gm::kGridX), Px(gm::kGridY), Px(gm::kGridWidth),
               gm::ViewerGridHeight(client.bottom, dpi_), SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm8::Place() {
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

void TForm8::Show() {
  if (hwnd_ == nullptr) return;
  // Placed as it turns visible (WM_SHOWWINDOW).
  ShowWindow(hwnd_, SW_SHOW);
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetActiveWindow(hwnd_);
}

void TForm8::SetColumn(int column, const gm::ViewerColumn& texts) {
  auto& cells = cells_[static_cast<std::size_t>(column)];
  for (int row = 0; row < gm::kViewerShownRows; ++row) {
    const gm::CellText& text = texts[static_cast<std::size_t>(row)];
    gm::CellText& cell = cells[static_cast<std::size_t>(row)];
    if (text == cell) continue;
    cell = text;
    SendMessageW(StringGrid1, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
  }
}

void TForm8::FormShow() {
  gm::ViewerColumn numbers;
  gm::ViewerRowNumbers(numbers);
  SetColumn(0, numbers);
}

void TForm8::Timer1Timer() {
  gm::ViewerColumn bytes;
  gm::ViewerByteTexts(link_, bytes);
  SetColumn(1, bytes);
}

LRESULT CALLBACK TForm8::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TForm8*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm8*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // Destroyed with its owner or on its own: nothing may reach it through Form8 later.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->StringGrid1 = nullptr;
    if (Form8 == self) Form8 = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->OnMessage(message, wparam, lparam);
}

LRESULT TForm8::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SHOWWINDOW:
      // Only the change from hidden to visible, not a window restored with its owner:
      // however it is shown, it opens wholly on the screen.
      if (wparam != 0 && lparam == 0) {
        Place();
        FormShow();
      }
      break;
    case WM_TIMER:
      if (wparam == win::kTimer1Id) Timer1Timer();
      return 0;
    case WM_SIZE:
      if (StringGrid1 != nullptr) FitGrid();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another density: laid out anew for it, where the system
      // suggests.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Then fitted to that display's work area.
      ApplyLayout(HIWORD(wparam));
      return 0;
    }
    case WM_CLOSE:
      // The close box only hides the viewer; its timer keeps running.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->hwndFrom == StringGrid1 && header->code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lparam)->item;
        if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0 &&
            item.iItem >= 0 && item.iItem < gm::kGridRows && item.iSubItem >= 0 &&
            item.iSubItem < gm::kGridColumns) {
          // The cells hold digits only, so each byte is its own character.
          const char* text = Cell(item.iItem, item.iSubItem);
          int i = 0;
          for (; text[i] != '\0' && i < item.cchTextMax - 1; ++i)
            item.pszText[i] = static_cast<wchar_t>(text[i]);
          item.pszText[i] = L'\0';
        }
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}
