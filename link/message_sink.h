#pragma once

#include <string>

namespace gm {

// Where the link's port failures are shown. The window shows a modal box, the terminal
// tool prints to stderr, tests capture the text. Texts are UTF-8.
using MessageSink = void (*)(void* context, const std::string& text);

void SetMessageSink(MessageSink sink, void* context);
// Shows the text through the current sink and returns when the sink returns.
void ShowMessage(const std::string& text);

}  // namespace gm
