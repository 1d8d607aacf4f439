#include "win/save_dialog.h"

#include <commdlg.h>

#include <vector>

namespace win {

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
  if (!GetSaveFileNameW(&dialog)) return false;
  path = name.data();
  return true;
}

}  // namespace win
