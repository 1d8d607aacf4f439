#include "ui/client_scroll_area.h"

#include <QApplication>
#include <QScrollBar>

#include "form/window_fit.h"

namespace gm {

ClientScrollArea::ClientScrollArea(QWidget* parent) : QScrollArea(parent) {
  // However the focus came: the Tab key, a click on a part in view, or the program.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Reveal(now); });
}

void ClientScrollArea::Reveal(QWidget* control) {
  QWidget* client = widget();
  if (client == nullptr) return;
  while (control != nullptr && control->parentWidget() != client) {
    control = control->parentWidget();
  }
  if (control == nullptr) return;
  const QRect r = control->geometry();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setValue(OffsetToShow(h->value(), viewport()->width(), client->width(), r.left(),
                           r.left() + r.width()));
  v->setValue(OffsetToShow(v->value(), viewport()->height(), client->height(), r.top(),
                           r.top() + r.height()));
}

bool ClientScrollArea::focusNextPrevChild(bool next) {
  // Passed up past QScrollArea's own step, which would scroll back to the text cursor; the
  // move of the focus reveals the control.
  return QWidget::focusNextPrevChild(next);
}

}  // namespace gm
