#include "win/dpi.h"

namespace win {

namespace {

// Looked up at run time: the exe must still start on systems that predate them, and older
// import libraries of the cross compiler lack them.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through the generic function type, which any function pointer may be cast from and to.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

void EnableDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, Windows 10 1703 and later.
  const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  if (const auto set_context = User32Function<SetContext>("SetProcessDpiAwarenessContext")) {
    if (set_context(per_monitor_v2)) return;
    // Refused as already set (by the manifest): nothing more to do.
    if (GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (const auto set_aware = User32Function<SetAware>("SetProcessDPIAware")) set_aware();
}

int WindowDpi(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const auto for_window = User32Function<ForWindow>("GetDpiForWindow");
  if (window != nullptr && for_window != nullptr) {
    const UINT dpi = for_window(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

int SystemMetric(int index, int dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  static const auto for_dpi = User32Function<ForDpi>("GetSystemMetricsForDpi");
  if (for_dpi != nullptr && dpi > 0) return for_dpi(index, static_cast<UINT>(dpi));
  return GetSystemMetrics(index);
}

}  // namespace win
