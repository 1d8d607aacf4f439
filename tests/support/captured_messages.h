#pragma once

#include <string>
#include <vector>

#include "link/message_sink.h"

namespace gm::test {

// Collects what the link would show the user, for as long as it lives.
class CapturedMessages {
 public:
  CapturedMessages() { SetMessageSink(&Capture, this); }
  ~CapturedMessages() { SetMessageSink(nullptr, nullptr); }
  CapturedMessages(const CapturedMessages&) = delete;
  CapturedMessages& operator=(const CapturedMessages&) = delete;
  const std::vector<std::string>& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  static void Capture(void* self, const std::string& text) {
    static_cast<CapturedMessages*>(self)->texts_.push_back(text);
  }
  std::vector<std::string> texts_;
};

}  // namespace gm::test
