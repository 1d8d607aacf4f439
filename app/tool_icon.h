#pragma once

#include <QIcon>
#include <array>

namespace gm {

// The sizes the icon is drawn in, each a square PNG rendered from packaging/gasmeter.svg.
inline constexpr std::array<int, 7> kToolIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The tool's icon from the pictures built into the program, so that the window has it
// without Qt's SVG plugin and whatever icon theme the desktop has.
QIcon ToolIcon();

// Gives every window of the application the tool's icon. Call once after the application
// object exists.
void SetToolIcon();

}  // namespace gm
