/*
 * Gives the threads one shared LinkState and guards its receive buffer and its listener with
 * separate locks.
 */
#include "link/link_state.h"

#include <cstring>

namespace gm {

LinkState& GlobalLink() {
  static LinkState link;
  return link;
}

void CopyRxBuffer(LinkState& link, std::uint8_t (&out)[kRxBufferSize]) {
  std::lock_guard<std::mutex> lock(link.RxLock);
  std::memcpy(out, link.RxBuffer, kRxBufferSize);
}

void SetLinkNotice(LinkState& link, void (*notice)(void* context), void* context) {
  // The listener itself must not call this, since it runs with NoticeLock held.
  std::lock_guard<std::mutex> lock(link.NoticeLock);
  link.Notice = notice;
  link.NoticeContext = context;
}

}  // namespace gm
