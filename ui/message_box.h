#pragma once

#include <QString>
#include <string>

namespace gm {

// The message sink of the window tool: a modal box with the text and an OK button.
// Message texts are UTF-8 (the link escapes any byte that is not printable text), and the
// whole std::string is the text: a zero byte inside it does not end it.
QString MessageText(const std::string& text);
void ShowMessageBox(void* context, const std::string& text);

}  // namespace gm
