/*
 * Passes each message to one process-wide sink, which is stderr until another is set.
 */
#include "link/message_sink.h"

#include <cstdio>

namespace gm {

namespace {

void PrintToStderr(void*, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

MessageSink g_sink = &PrintToStderr;
void* g_context = nullptr;

}  // namespace

void SetMessageSink(MessageSink sink, void* context) {
  // Null restores stderr, so ShowMessage can call g_sink without a check.
  g_sink = sink != nullptr ? sink : &PrintToStderr;
  g_context = sink != nullptr ? context : nullptr;
}

void ShowMessage(const std::string& text) {
  g_sink(g_context, text);
}

}  // namespace gm
