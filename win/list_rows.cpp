/*
 * Sizes the rows and last column of a report list view by sending it messages and measuring its
 * answers; no state is kept between calls. FillLastColumn takes the row height and HeadingHeight
 * as they are at that moment, so it belongs after any change of font or row height.
 */
#include "win/list_rows.h"

#include <commctrl.h>

namespace win {

HANDLE SetListRowHeight(HWND list, int row_height) {
  HIMAGELIST images = nullptr;
  int image_height = row_height;
  // If 20 is asked and the list pads by 1, the first pass measures 21 and the second sets an image
  // of 19. The second pass also destroys the first one's images.
  for (int attempt = 0; attempt < 2; ++attempt) {
    images = ImageList_Create(1, image_height, ILC_COLOR, 1, 0);
    HIMAGELIST old = reinterpret_cast<HIMAGELIST>(
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)));
    if (old != nullptr) ImageList_Destroy(old);
    RECT first{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const int measured = first.bottom - first.top;
    // An empty list leaves the rectangle at zero, so the unadjusted height stays.
    if (measured == row_height || measured <= 0) break;
    image_height += row_height - measured;
  }
  return images;
}

int HeadingHeight(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  if (header == nullptr) return 0;
  RECT room{0, 0, 32767, 32767};
  WINDOWPOS place{};
  HDLAYOUT layout{&room, &place};
  if (SendMessageW(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)) == 0) {
    RECT heading;
    GetWindowRect(header, &heading);
    return heading.bottom - heading.top;
  }
  return place.cy;
}

void FillLastColumn(HWND list, int least) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  if (columns <= 0) return;
  RECT frame;
  GetWindowRect(list, &frame);
  // The list's client edge on each side.
  const int edge = 2 * GetSystemMetrics(SM_CXEDGE);
  // Taken from the window's outer size, as the client area already lacks any bars now shown.
  int room = frame.right - frame.left - edge;
  const int rows_room = frame.bottom - frame.top - edge - HeadingHeight(list);
  const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  if (count > 0 && SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)) &&
      count * (row.bottom - row.top) > rows_room) {
    room -= GetSystemMetrics(SM_CXVSCROLL);
  }
  int others = 0;
  for (int c = 0; c + 1 < columns; ++c)
    others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
  // A pixel short of the room: columns that fill it exactly bring up a horizontal bar under
  // Wine, and with it a vertical one.
  room -= 1;
  // With 378 pixels of room and 300 in the others, the last gets 78, or `least` if that is
  // greater.
  const int width = room - others > least ? room - others : least;
  if (width != static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, columns - 1, 0)))
    SendMessageW(list, LVM_SETCOLUMNWIDTH, columns - 1, width);
}

}  // namespace win
