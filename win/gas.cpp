#include "win/gas.h"

#include <commctrl.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "form/caption_fit.h"
#include "form/input_rules.h"
#include "form/layout.h"
#include "form/layout_scale.h"
#include "form/main_form.h"
#include "form/record_menu.h"
#include "link/message_sink.h"
#include "protocol/reply_fields.h"
#include "win/app_icon.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/fonts.h"
#include "win/save_dialog.h"
#include "win/serial_number_edit.h"
#include "win/unit8.h"
#include "win/unit9.h"
#include "win/wide_text.h"
#include "win/window_size.h"

TForm1* Form1 = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr COLORREF kChangedTextColor = RGB(255, 0, 0);
// The layout's rows stand 30 designed pixels apart.
constexpr int kScrollLine = 30;

HWND CreateControl(DWORD ex_style, const wchar_t* kind, const std::wstring& text, DWORD style,
                   int x, int y, int width, int height, HWND parent, int id, HFONT font) {
  HWND control = CreateWindowExW(
      ex_style, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

bool Held(int key) {
  return GetKeyState(key) < 0;
}

// Return going down on a focused button, by the rules. The keypad's Enter is VK_RETURN with
// the extended-key bit; bit 30 says the key was down already, which makes it an auto-repeat.
gm::InputDecision ReturnOnButton(LPARAM lparam) {
  const bool keypad = (lparam & (1L << 24)) != 0;
  const bool repeat = (lparam & (1L << 30)) != 0;
  const bool modified =
      Held(VK_CONTROL) || Held(VK_SHIFT) || Held(VK_MENU) || Held(VK_LWIN) || Held(VK_RWIN);
  return gm::DecideInput(
      gm::InputControl::kButton, keypad ? gm::InputKind::kKeypadEnter : gm::InputKind::kReturn,
      gm::InputFocus::kFocused, repeat ? gm::InputRepeat::kRepeat : gm::InputRepeat::kFirst,
      modified ? gm::InputModifiers::kHeld : gm::InputModifiers::kNone);
}

}  // namespace

TForm1::TForm1(gm::LinkState& link, gm::Recorder* recorder) : logic_(link) {
  Form1 = this;
  logic_.recorder = recorder;
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &TForm1::WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = win::AppIcon(false);
    type.hIconSm = win::AppIcon(true);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = kClassName;
    return RegisterClassExW(&type) != 0;
  }();
  (void)registered;
  BuildPortMenu();

  // A first size for the system's density; ApplyLayout gives the client area its size for
  // the display the window opened on.
  const int system_dpi = win::WindowDpi(nullptr);
  RECT frame{0, 0, gm::ScaleToDpi(gm::kClientWidth, system_dpi),
             gm::ScaleToDpi(gm::kClientHeight, system_dpi)};
  AdjustWindowRectEx(&frame, kStyle, TRUE, WS_EX_CONTROLPARENT);
  CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, win::Utf8ToWide(gm::kMainCaption).c_str(),
                  kStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                  frame.bottom - frame.top, nullptr, MainMenu1, GetModuleHandleW(nullptr), this);
  scroll_.Attach(hwnd_);

  // Every control is made where it stands for this display, with its font, in the order of
  // the Tab key: a start that places, orders and sizes them all again afterwards costs each
  // of them three more trips to the window system (under Wine, through its server).
  dpi_ = win::WindowDpi(hwnd_);
  window_font_ = WindowFont(dpi_);
  measure_dc_ = CreateCompatibleDC(nullptr);
  BuildControls();
  FinishLayout(false);
  last_focus_ = ControlByName(gm::kFirstFocus);
  // News from the link thread is only posted there: the window thread takes it up.
  gm::SetLinkNotice(logic_.link, &TForm1::NoticeFromLink, hwnd_);
  if (recorder != nullptr) recorder->SetNotice(&TForm1::NoticeFromRecorder, hwnd_);
  csv_export_.SetNotice(&TForm1::NoticeFromExport, hwnd_);
  FormCreate();
}

void TForm1::NoticeFromRecorder(void* window) {
  PostMessageW(static_cast<HWND>(window), win::kRecordNoticeMessage, 0, 0);
}

void TForm1::TakeRecordNotice() {
  if (logic_.recorder == nullptr) return;
  const gm::RecorderNews news = logic_.recorder->TakeNews();
  // A reading recorded while the record window is open appears in it at once.
  if (Form9 != nullptr) Form9->RecordChanged();
  // Through the window's message sink, as the port's failures are shown.
  if (!news.message_box.empty()) gm::ShowMessage(news.message_box);
}

void TForm1::NoticeFromExport(void* window) {
  PostMessageW(static_cast<HWND>(window), win::kExportNoticeMessage, 0, 0);
}

void TForm1::TakeExportResult() {
  const std::optional<std::string> result = csv_export_.TakeResult();
  if (result && !result->empty()) gm::ShowMessage(*result);
}

void TForm1::NoticeFromLink(void* window) {
  PostMessageW(static_cast<HWND>(window), win::kLinkNoticeMessage, 0, 0);
}

void TForm1::TakeLinkNotice() {
  gm::ReplyTexts texts;
  if (gm::LinkNotice(logic_, texts)) ShowTickTexts(texts);
}

TForm1::~TForm1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (Form1 == this) Form1 = nullptr;
  DeleteObject(window_font_);
  for (const auto& [size, font] : caption_fonts_) DeleteObject(font);
  if (measure_dc_ != nullptr) DeleteDC(measure_dc_);
}

HFONT TForm1::WindowFont(int dpi) {
  return win::NamedFont(win::Utf8ToWide(gm::kWindowFont.name).c_str(),
                        gm::ScaleToDpi(gm::kWindowFont.height, dpi), DEFAULT_CHARSET);
}

void TForm1::BuildControls() {
  // The Tab key follows the order of the child windows, which is the order they are made in;
  // each field's caption comes just before it, where the system's accessibility looks for a
  // box's name (and a caption that reaches under its field is drawn over it).
  for (const char* name : gm::kTabPath) {
    if (const gm::FieldLayout* row = gm::FindField(name)) {
      BuildField(*row);
      continue;
    }
    for (std::size_t i = 0; i < gm::kButtonLayout.size(); ++i) {
      if (std::string_view(gm::kButtonLayout[i].name) == name) BuildButton(i);
    }
  }
  for (std::size_t i = 0; i < tick_targets_.size(); ++i) {
    tick_targets_[i] = ControlByName(gm::TickTarget(i));
  }
}

void TForm1::BuildField(const gm::FieldLayout& row) {
  const auto px = [this](int designed) { return gm::ScaleToDpi(designed, dpi_); };
  const std::wstring caption_text = win::Utf8ToWide(row.caption);
  const gm::CaptionFit fit = FitOf(row, caption_text);
  StaticText[static_cast<std::size_t>(row.static_text)] =
      CreateControl(0, L"STATIC", caption_text, SS_LEFT | SS_NOPREFIX, px(row.caption_x),
                    px(row.caption_y), fit.width, px(gm::kCaptionHeight), hwnd_,
                    win::StaticTextId(row.static_text), CaptionFont(fit.pixel_size));

  HWND field;
  if (row.control == gm::FieldControl::kComboBox) {
    field = ComboBox1 =
        CreateControl(0, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                      px(row.field_x), px(row.field_y), px(row.field_width), px(gm::kFieldHeight),
                      hwnd_, win::kComboBox1Id, window_font_);
    for (const char* size : gm::kSizeClasses) {
      SendMessageW(ComboBox1, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(win::Utf8ToWide(size).c_str()));
    }
    SetWindowSubclass(ComboBox1, &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (GetComboBoxInfo(ComboBox1, &parts) && parts.hwndItem != nullptr) {
      SetWindowSubclass(parts.hwndItem, &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
  } else {
    const int n = row.box;
    field = MaskEdit[static_cast<std::size_t>(n)] = CreateControl(
        WS_EX_CLIENTEDGE, L"EDIT", win::Utf8ToWide(row.initial_text), WS_TABSTOP | ES_AUTOHSCROLL,
        px(row.field_x), px(row.field_y), px(row.field_width), px(gm::kFieldHeight), hwnd_,
        win::MaskEditId(n), window_font_);
    SetWindowSubclass(field, &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // Seven digit positions, each blank (a space) until a digit is typed into it.
    if (n == 1) SetWindowTextW(field, L"");
  }
}

void TForm1::BuildButton(std::size_t i) {
  const auto px = [this](int designed) { return gm::ScaleToDpi(designed, dpi_); };
  const gm::ButtonLayout& b = gm::kButtonLayout[i];
  HWND* buttons[] = {&Button1, &Button2, &BitBtn1};
  *buttons[i] = CreateControl(0, L"BUTTON", win::Utf8ToWide(b.caption), WS_TABSTOP | BS_PUSHBUTTON,
                              px(b.x), px(b.y), px(b.width), px(b.height), hwnd_,
                              win::ControlId(b.name), window_font_);
  SetWindowSubclass(*buttons[i], &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

void TForm1::ApplyLayout(int dpi) {
  dpi_ = dpi;
  const auto px = [dpi](int designed) { return gm::ScaleToDpi(designed, dpi); };
  // The controls are placed for offset 0.
  scroll_.SetContent(0, 0, 0);
  HFONT old_window_font = window_font_;
  window_font_ = WindowFont(dpi);
  const auto place = [&](HWND control, int x, int y, int width, int height) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_), FALSE);
    SetWindowPos(control, nullptr, px(x), px(y), px(width), px(height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (const gm::FieldLayout& row : gm::kFieldLayout) {
    place(ControlByName(row.field), row.field_x, row.field_y, row.field_width, gm::kFieldHeight);
  }
  for (const gm::ButtonLayout& b : gm::kButtonLayout) {
    place(ControlByName(b.name), b.x, b.y, b.width, b.height);
  }
  FinishLayout(true);
  if (old_window_font != nullptr) DeleteObject(old_window_font);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TForm1::FinishLayout(bool fit_captions) {
  const auto px = [this](int designed) { return gm::ScaleToDpi(designed, dpi_); };
  FitComboBox(px(gm::FindField("ComboBox1")->field_width), px(gm::kFieldHeight));
  if (fit_captions) FitCaptions();
  win::ResizeClient(hwnd_, px(gm::kClientWidth), px(gm::kClientHeight));
  // A line of the scroll bars is a row of the layout.
  scroll_.SetContent(px(gm::kClientWidth), px(gm::kClientHeight), px(kScrollLine));
}

void TForm1::FitCaptions() {
  const auto px = [this](int designed) { return gm::ScaleToDpi(designed, dpi_); };
  std::map<int, HFONT> old_fonts;
  old_fonts.swap(caption_fonts_);
  for (const gm::FieldLayout& row : gm::kFieldLayout) {
    HWND caption = StaticText[static_cast<std::size_t>(row.static_text)];
    const gm::CaptionFit fit = FitOf(row, win::WindowText(caption));
    SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(CaptionFont(fit.pixel_size)), FALSE);
    // Each caption stays just before its field in the order it was made in (BuildControls).
    SetWindowPos(caption, nullptr, px(row.caption_x), px(row.caption_y), fit.width,
                 px(gm::kCaptionHeight), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (const auto& [size, font] : old_fonts) DeleteObject(font);
}

gm::CaptionFit TForm1::FitOf(const gm::FieldLayout& row, const std::wstring& text) {
  return gm::FitFieldCaption(row, dpi_, [&](int size) {
    return win::TextWidth(measure_dc_, CaptionFont(size), text.c_str());
  });
}

HFONT TForm1::CaptionFont(int pixel_size) {
  HFONT& font = caption_fonts_[pixel_size];
  if (font == nullptr) {
    font = win::NamedFont(win::Utf8ToWide(gm::kCaptionFont.name).c_str(), -pixel_size,
                          RUSSIAN_CHARSET);
  }
  return font;
}

void TForm1::FitComboBox(int width, int height) {
  // The closed box is as high as the layout says, whatever height the system gives its
  // edit field for the font; the list below it shows kComboVisibleItems entries.
  // The closed height follows the edit field's height with a margin of its own, which
  // systems count differently; it is measured once and taken off.
  const auto closed_height = [this] {
    RECT r;
    GetWindowRect(ComboBox1, &r);
    return static_cast<int>(r.bottom - r.top);
  };
  int field =
      static_cast<int>(SendMessageW(ComboBox1, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int attempt = 0; attempt < 2 && closed_height() != height; ++attempt) {
    SendMessageW(ComboBox1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    const int margin = closed_height() - field;
    field = height - margin;
    SendMessageW(ComboBox1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
  RECT closed;
  GetWindowRect(ComboBox1, &closed);
  const auto item = SendMessageW(ComboBox1, CB_GETITEMHEIGHT, 0, 0);
  SetWindowPos(ComboBox1, nullptr, 0, 0, width,
               (closed.bottom - closed.top) + gm::kComboVisibleItems * static_cast<int>(item) + 2,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::BuildPortMenu() {
  MainMenu1 = CreateMenu();
  Port1 = CreatePopupMenu();
  for (const gm::PortItemLayout& port : gm::kPortItems) {
    std::wstring caption = win::Utf8ToWide(port.caption);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_DATA;
    item.fType = MFT_STRING | MFT_RADIOCHECK;
    item.wID = static_cast<UINT>(win::PortItemId(port.tag));
    item.dwItemData = static_cast<ULONG_PTR>(port.tag);
    item.dwTypeData = caption.data();
    InsertMenuItemW(Port1, static_cast<UINT>(GetMenuItemCount(Port1)), TRUE, &item);
  }
  AppendMenuW(MainMenu1, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(Port1),
              win::Utf8ToWide(gm::kPortMenuCaption).c_str());
  BuildJournalMenu();
}

void TForm1::BuildJournalMenu() {
  // After Port, on the same bar: Alt and the arrow keys reach both, as the system's menus do.
  Journal1 = CreatePopupMenu();
  for (const gm::RecordMenuItem& item : gm::kRecordMenuItems) {
    AppendMenuW(Journal1, MF_STRING,
                item.command == gm::RecordCommand::kShowReadings ? win::kJournalReadingsItemId
                                                                 : win::kJournalExportItemId,
                win::Utf8ToWide(item.caption).c_str());
  }
  AppendMenuW(MainMenu1, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(Journal1),
              win::Utf8ToWide(gm::kRecordMenuCaption).c_str());
}

HWND TForm1::ControlByName(const char* name) const {
  return GetDlgItem(hwnd_, win::ControlId(name));
}

void TForm1::FormCreate() {
  MarkPortItem(gm::FormStart(logic_));
}

void TForm1::MarkPortItem(int tag) {
  if (tag == gm::kNoPortItem) return;
  for (int position = 0; position < GetMenuItemCount(Port1); ++position) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_DATA;
    if (GetMenuItemInfoW(Port1, static_cast<UINT>(position), TRUE, &item) &&
        item.dwItemData == static_cast<ULONG_PTR>(tag)) {
      CheckMenuRadioItem(Port1, 0, static_cast<UINT>(GetMenuItemCount(Port1) - 1),
                         static_cast<UINT>(position), MF_BYPOSITION);
      SetMenuDefaultItem(Port1, static_cast<UINT>(position), TRUE);
    }
  }
}

void TForm1::COM11Click(int tag) {
  for (int position = 0; position < GetMenuItemCount(Port1); ++position) {
    EnableMenuItem(Port1, static_cast<UINT>(position), MF_BYPOSITION | MF_ENABLED);
  }
  MarkPortItem(gm::ChoosePort(logic_, tag));
}

void TForm1::Button1Click() {
  if (gm::ReadClick(logic_)) SetTimer(hwnd_, win::kTimer1Id, gm::kPollIntervalMs, nullptr);
}

void TForm1::Timer1Timer() {
  gm::ReplyTexts texts;
  if (gm::PollTick(logic_, texts)) ShowTickTexts(texts);
}

void TForm1::ShowTickTexts(const gm::ReplyTexts& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (tick_targets_[i] == ComboBox1) {
      // The list's entry follows a size class it holds, so that the wheel goes on from the
      // class shown; a text it does not hold leaves no entry chosen. Chosen before the text
      // is set, as choosing no entry empties the edit field.
      SendMessageW(ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(gm::SizeClassEntry(texts[i])), 0);
    }
    SetWindowTextW(tick_targets_[i], win::AnsiToWide(texts[i]).c_str());
  }
}

void TForm1::MaskEditEnter(int n) {
  gm::BoxEnter(logic_, n, win::WideToAnsi(win::WindowText(MaskEdit[static_cast<std::size_t>(n)])));
}

void TForm1::MaskEditExit(int n) {
  SetTextColour(
      n, gm::BoxExit(logic_, n,
                     win::WideToAnsi(win::WindowText(MaskEdit[static_cast<std::size_t>(n)]))));
}

void TForm1::SetTextColour(int n, gm::TextColour colour) {
  if (n < 1 || n > gm::kBoxCount) return;
  marked_[static_cast<std::size_t>(n)] = colour == gm::TextColour::kRed;
  InvalidateRect(MaskEdit[static_cast<std::size_t>(n)], nullptr, TRUE);
}

void TForm1::BitBtn1Click() {
  if (Form8 != nullptr) Form8->Show();
}

void TForm1::JournalReadingsClick() {
  if (Form9 == nullptr && make_record_window_) make_record_window_();
  if (Form9 != nullptr) Form9->Show();
}

void TForm1::JournalExportClick() {
  // One export at a time: said before the save dialog asks for a name in vain.
  if (csv_export_.Running()) {
    gm::ShowMessage(gm::kExportBusy);
    return;
  }
  if (Form9 == nullptr && make_record_window_) make_record_window_();
  if (Form9 == nullptr) return;
  gm::RecordForm& record = Form9->Logic();
  // The chosen meter's readings while the record window shows one, else every reading.
  const bool one_meter = IsWindowVisible(Form9->Handle()) && record.ChosenMeter() >= 0;
  if (!one_meter) record.Refresh();
  const std::string name =
      one_meter ? gm::kExportMeterNamePrefix +
                      record.MeterRow(static_cast<std::size_t>(record.ChosenMeter())).serial + "." +
                      gm::kExportExtension
                : std::string(gm::kExportAllName);
  std::wstring path;
  if (!win::AskSavePath(hwnd_, win::Utf8ToWide(gm::kExportDialogTitle),
                        win::Utf8ToWide(gm::kExportFilterName),
                        win::Utf8ToWide(gm::kExportExtension), win::Utf8ToWide(name), path)) {
    return;
  }
  // Written on the export's own thread; what went wrong comes back as a notice.
  const std::string refused = csv_export_.Start(record, win::WideToUtf8(path), one_meter);
  if (!refused.empty()) gm::ShowMessage(refused);
}

int TForm1::BoxNumber(HWND control) const {
  for (int n = 1; n <= gm::kBoxCount; ++n) {
    if (MaskEdit[static_cast<std::size_t>(n)] == control) return n;
  }
  return 0;
}

bool TForm1::PreTranslate(MSG& msg) {
  HWND windows[] = {Form1 != nullptr ? Form1->hwnd_ : nullptr,
                    Form8 != nullptr ? Form8->Handle() : nullptr,
                    Form9 != nullptr ? Form9->Handle() : nullptr};
  for (HWND top : windows) {
    if (top != nullptr && (msg.hwnd == top || IsChild(top, msg.hwnd)) &&
        IsDialogMessageW(top, &msg)) {
      return true;
    }
  }
  return false;
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The link and the recorder may outlive the window; they must not post to it any more.
    gm::SetLinkNotice(self->logic_.link, nullptr, nullptr);
    if (self->logic_.recorder != nullptr) self->logic_.recorder->SetNotice(nullptr, nullptr);
    self->csv_export_.SetNotice(nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->OnMessage(message, wparam, lparam);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (lparam == 0 && HIWORD(wparam) == 0 && LOWORD(wparam) == win::kJournalReadingsItemId) {
        JournalReadingsClick();
        return 0;
      }
      if (lparam == 0 && HIWORD(wparam) == 0 && LOWORD(wparam) == win::kJournalExportItemId) {
        JournalExportClick();
        return 0;
      }
      if (lparam == 0 && HIWORD(wparam) == 0) {
        // A Port item: its Tag says which port, whatever its id or caption.
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_DATA;
        if (GetMenuItemInfoW(Port1, LOWORD(wparam), FALSE, &item)) {
          COM11Click(static_cast<int>(item.dwItemData));
        }
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED) {
        if (LOWORD(wparam) == win::kButton1Id) Button1Click();
        if (LOWORD(wparam) == win::kBitBtn1Id) BitBtn1Click();
        // Button2 ("Записати") has no action.
      }
      return 0;
    case WM_TIMER:
      if (wparam == win::kTimer1Id) Timer1Timer();
      return 0;
    case win::kLinkNoticeMessage:
      TakeLinkNotice();
      return 0;
    case win::kRecordNoticeMessage:
      TakeRecordNotice();
      return 0;
    case win::kExportNoticeMessage:
      TakeExportResult();
      return 0;
    case WM_CTLCOLOREDIT: {
      const LRESULT brush = DefWindowProcW(hwnd_, message, wparam, lparam);
      const int n = BoxNumber(reinterpret_cast<HWND>(lparam));
      if (n != 0 && marked_[static_cast<std::size_t>(n)]) {
        SetTextColor(reinterpret_cast<HDC>(wparam), kChangedTextColor);
      }
      return brush;
    }
    case WM_CTLCOLORSTATIC:
      // The captions are transparent on the window's button-face background.
      SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_ACTIVATE:
      // Coming back to the window puts the focus back where it was, without a box's Enter:
      // the box sees the focus come from outside the window.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) {
        SetFocus(Inside(last_focus_) ? last_focus_ : ControlByName(gm::kFirstFocus));
      }
      return 0;
    case WM_SETFOCUS:
      SetFocus(Inside(last_focus_) ? last_focus_ : ControlByName(gm::kFirstFocus));
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another density: laid out anew for it, where the system
      // suggests, and no larger than that display's work area.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ApplyLayout(HIWORD(wparam));
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      win::FitToWorkArea(hwnd_);
      return 0;
    }
    case WM_SHOWWINDOW:
      // Every change from hidden to visible, not a window restored by the system: made no
      // larger than the screen's work area and brought into view; it scrolls where that
      // leaves it smaller than its layout.
      if (wparam != 0 && lparam == 0 && !IsZoomed(hwnd_) && !IsIconic(hwnd_)) {
        win::FitToWorkArea(hwnd_);
      }
      return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_SIZE:
      scroll_.Update();
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The window's own bars; a control's bar would name itself.
      if (lparam == 0) scroll_.OnScroll(message == WM_HSCROLL ? SB_HORZ : SB_VERT, wparam);
      return 0;
    case WM_MOUSEWHEEL:
      // The wheel over the background, or over a control that has no use for it.
      scroll_.OnWheel(GET_WHEEL_DELTA_WPARAM(wparam));
      return 0;
    case WM_CLOSE:
      // Closing the main window ends the message loop, whether the viewer is shown or not.
      DestroyWindow(hwnd_);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

LRESULT CALLBACK TForm1::ControlProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR data) {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(control, &TForm1::ControlProc, 0);
    return DefSubclassProc(control, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<TForm1*>(data);
  // A control that takes the focus, by the Tab key or otherwise, is brought into view.
  if (message == WM_SETFOCUS) self->scroll_.Reveal(control);
  return self->OnControlMessage(control, message, wparam, lparam);
}

LRESULT TForm1::OnControlMessage(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool is_button = control == Button1 || control == Button2 || control == BitBtn1;
  const bool in_combo = control == ComboBox1 || GetParent(control) == ComboBox1;
  switch (message) {
    case WM_SETFOCUS: {
      const LRESULT result = DefSubclassProc(control, message, wparam, lparam);
      last_focus_ = control;
      // Enter runs only for a move from another control of this window.
      const int n = BoxNumber(control);
      if (gm::TakesPartInMarking(n) && Inside(reinterpret_cast<HWND>(wparam))) MaskEditEnter(n);
      return result;
    }
    case WM_KILLFOCUS: {
      const LRESULT result = DefSubclassProc(control, message, wparam, lparam);
      const int n = BoxNumber(control);
      if (gm::TakesPartInMarking(n) && Inside(reinterpret_cast<HWND>(wparam))) MaskEditExit(n);
      return result;
    }
    case WM_MOUSEWHEEL: {
      if (!in_combo) break;
      // The combo box's edit field has the focus on its behalf.
      HWND focus = GetFocus();
      const bool focused =
          focus == ComboBox1 || (focus != nullptr && GetParent(focus) == ComboBox1);
      if (gm::DecideInput(gm::InputControl::kComboBox, gm::InputKind::kWheel,
                          focused ? gm::InputFocus::kFocused : gm::InputFocus::kUnfocused,
                          gm::InputRepeat::kFirst,
                          gm::InputModifiers::kNone) == gm::InputDecision::kDrop) {
        return 0;
      }
      // Over the edit field the notch is the combo box's, which moves its selection: not
      // every system's edit control hands it on (Wine's keeps it).
      if (control != ComboBox1) return SendMessageW(ComboBox1, message, wparam, lparam);
      break;
    }
    case WM_GETDLGCODE:
      // The rules, not the dialog manager's default button, decide what Return on a button
      // does: the button asks for the key.
      if (is_button && lparam != 0) {
        const MSG* key = reinterpret_cast<const MSG*>(lparam);
        if ((key->message == WM_KEYDOWN || key->message == WM_CHAR) && key->wParam == VK_RETURN) {
          return DefSubclassProc(control, message, wparam, lparam) | DLGC_WANTMESSAGE;
        }
      }
      break;
    case WM_KEYDOWN:
      // A key goes to the focused control only. Space is the button's own.
      if (is_button && wparam == VK_RETURN) {
        const gm::InputDecision decision = ReturnOnButton(lparam);
        if (decision == gm::InputDecision::kPress) {
          SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                       reinterpret_cast<LPARAM>(control));
        }
        if (decision != gm::InputDecision::kPassOn) return 0;
      }
      break;
    case WM_CHAR:
      // Return's character: its key going down has been dealt with.
      if (is_button && wparam == VK_RETURN) return 0;
      break;
    default:
      break;
  }
  if (control == MaskEdit[1]) {
    LRESULT result = 0;
    if (win::SerialNumberEditMessage(control, message, wparam, lparam, result)) return result;
  }
  return DefSubclassProc(control, message, wparam, lparam);
}
