#pragma once

#include <QScrollArea>

namespace gm {

// The main window's client area as a view on its designed layout: where the window is
// smaller than the layout (a dense display on a small screen, or a window the user made
// smaller), a control that takes the focus is scrolled wholly into view by the rule of
// form/window_fit.h, as the Windows window does. Qt's own scroll area shows only the text
// cursor and a margin beside it, which leaves the rest of a box cut off at the edge.
class ClientScrollArea : public QScrollArea {
 public:
  explicit ClientScrollArea(QWidget* parent = nullptr);

  // Scrolls as little as needed for `control` (a child of the client area, or a part of
  // one) to lie wholly in view.
  void Reveal(QWidget* control);

 protected:
  bool focusNextPrevChild(bool next) override;
};

}  // namespace gm
