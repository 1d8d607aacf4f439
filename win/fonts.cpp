/*
 * Creates GDI fonts, which the caller must delete, and measures text in them.
 */
#include "win/fonts.h"

#include <cwchar>

namespace win {

HFONT NamedFont(const wchar_t* face, int height, BYTE charset) {
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = charset;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  // At most 31 characters are copied, so the zeroed struct keeps the name terminated.
  std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&font);
}

int TextWidth(HDC dc, HFONT font, const wchar_t* text) {
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
  // Deselects `font`, which must not be deleted while selected into `dc`.
  SelectObject(dc, old);
  return size.cx;
}

}  // namespace win
