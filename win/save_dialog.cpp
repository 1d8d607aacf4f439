#include "win/save_dialog.h"

#include <commdlg.h>

#include <vector>

namespace win {

namespace {

using SaveDialogCall = BOOL(WINAPI*)(OPENFILENAMEW*);

// The dialog's library is loaded when the dialog is first asked for, never at start: under
// Wine it brings the shell's libraries with it, which a start would wait for. Only from the
// system's own folder, never a file of that name beside the program.
SaveDialogCall SaveDialog() {
  static const SaveDialogCall call = [] {
    HMODULE library = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return SaveDialogCall{};
    return reinterpret_cast<SaveDialogCall>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetSaveFileNameW")));
  }();
  return call;
}

}  // namespace

bool AskSavePath(HWND owner, const std::wstring& title, const std::wstring& filter_name,
                 const std::wstring& extension, const std::wstring& suggested, std::wstring& path) {
  // Room for any path the system can name.
  std::vector<wchar_t> name(32768, L'\0');
  suggested.copy(name.data(), name.size() - 1);
  // Pairs of a name and its pattern, each ending in a zero, the list in one more.
  std::wstring filter = filter_name;
  filter.push_back(L'\0');
  filter += L"*." + extension;
  filter.push_back(L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrDefExt = extension.c_str();
  // The working directory stays where sys.ini is.
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  const SaveDialogCall ask = SaveDialog();
  if (ask == nullptr || !ask(&dialog)) return false;
  path = name.data();
  return true;
}

}  // namespace win
