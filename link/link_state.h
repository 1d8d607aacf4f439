#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/link_thread_handle.h"
#include "link/port_records.h"
#include "link/serial_port.h"
#include "link/serial_wake.h"

namespace gm {

inline constexpr std::size_t kRxBufferSize = 152;
inline constexpr std::size_t kTxBufferSize = 157;

// Optional observer of what crosses the line, called on the link thread after each read
// and each write with the bytes concerned. Must not block.
using LinkTrace = void (*)(bool is_write, std::uint32_t asked, std::uint32_t done,
                           const std::uint8_t* bytes);

// The state the window thread and the link thread share. The programs use the one global
// instance; tests may run each case on a fresh one.
struct LinkState {
  // Window thread only.
  std::string PortName;
  ThreadHandle LinkThread;
  ::gm::PortDcb PortDcb{};
  ::gm::PortTimeouts PortTimeouts{};

  // Written by the window thread while no link thread runs, read by the link thread.
  SerialHandle PortHandle;
  // Made by StartLink and released by StopLink once the thread ended; StopLink raises it
  // to end the read under way.
  SerialWake ReadWake;

  // Flags and counts the two threads exchange. TxPending is raised with release ordering
  // after TxBuffer, TxLength and RxExpected are stored, and taken with one acquire-release
  // exchange that clears it before the request is read.
  std::atomic<std::uint8_t> LinkRunning{0};
  std::atomic<std::uint8_t> TxPending{0};
  std::atomic<std::uint8_t> RxExpected{0};
  std::atomic<std::uint8_t> TxLength{0};
  // Bytes, not a block: a second request may rewrite the same bytes while the link thread
  // copies the first one out.
  std::atomic<std::uint8_t> TxBuffer[kTxBufferSize] = {};

  // What the reads deliver. Every access holds RxLock, and only for a copy, never while a
  // read waits on the port, so a decode never sees a read half stored.
  std::mutex RxLock;
  std::uint8_t RxBuffer[kRxBufferSize] = {};
  // How many bytes the read that last stored into RxBuffer delivered: a reply is whole only
  // when one read brought all of it (the service record keeps nothing else).
  std::uint32_t RxStored = 0;

  // Link thread only: its last counts and the buffers it reads into and writes from.
  std::uint32_t RxCount = 0;
  std::uint32_t TxWritten = 0;
  std::uint8_t RxStaging[kRxBufferSize] = {};
  std::uint8_t TxStaging[kTxBufferSize] = {};

  LinkTrace Trace = nullptr;

  // While nothing is asked of the line (RxExpected 0) the link thread waits here until a
  // request or a stop wakes it, instead of turning through empty reads.
  std::mutex IdleLock;
  std::condition_variable IdleWake;
  // Turns the link thread has begun since it was created; lets a caller know that the
  // thread is under way before it raises a request.
  std::atomic<std::uint32_t> Turns{0};

  // Set by StartLink before the thread starts: the thread first makes the checks and the
  // configuration that StartLink left to it (PortDcb and PortTimeouts are then written by
  // the link thread before its first turn, and read by the window thread only after
  // StopLink).
  bool CheckOnLinkThread = false;
  // What those checks found, OpenFailure::kNone while the port serves: stored by the link
  // thread, which then touches the line no more; taken by the window thread.
  std::atomic<std::uint8_t> StartFailure{0};

  // Whoever listens is told, on the link thread, when there is news for the window thread:
  // a port refused by the checks above, or a read that stored bytes in RxBuffer. It must
  // only hand the news over, never run window code there. Changed and called under
  // NoticeLock only.
  std::mutex NoticeLock;
  void (*Notice)(void* context) = nullptr;
  void* NoticeContext = nullptr;
};

// Sets (or, with nullptr, clears) the listener of LinkState::Notice. Once it returns, the
// old listener is no longer called.
void SetLinkNotice(LinkState& link, void (*notice)(void* context), void* context);

// The process's one link.
LinkState& GlobalLink();

// A copy of RxBuffer taken under its lock, for displays that only look.
void CopyRxBuffer(LinkState& link, std::uint8_t (&out)[kRxBufferSize]);

}  // namespace gm
