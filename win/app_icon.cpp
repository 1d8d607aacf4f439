#include "win/app_icon.h"

namespace win {

namespace {

// The icon group's id in packaging/windows/program.rc.in.
constexpr WORD kAppIconId = 1;

}  // namespace

HICON AppIcon(bool small) {
  const int width = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
  const int height = GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
  // Shared: the system keeps it for the program's life, as a class icon needs.
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                           width, height, LR_SHARED);
  if (icon == nullptr) return LoadIconW(nullptr, IDI_APPLICATION);
  return static_cast<HICON>(icon);
}

}  // namespace win
