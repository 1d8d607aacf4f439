#include "ui/unit8.h"

#include <QHeaderView>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

#include "form/layout.h"
#include "form/viewer_place.h"
#include "form/viewer_rows.h"
#include "ui/designed_fonts.h"
#include "ui/window_size.h"

namespace gm {

TForm8* Form8 = nullptr;

TForm8::TForm8(gm::LinkState& link, QWidget* owner)
    : QWidget(owner, owner != nullptr ? Qt::Tool : Qt::Window), link_(link) {
  Form8 = this;
  setWindowTitle(gm::kViewerCaption);
  setFont(DesignedFont(gm::kViewerFont));
  // Closing the viewer only hides it; the main window alone decides when the tool ends.
  setAttribute(Qt::WA_QuitOnClose, false);

  StringGrid1 = new QTableWidget(gm::kGridRows, gm::kGridColumns, this);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setGeometry(gm::kGridX, gm::kGridY, gm::kGridWidth, gm::kGridHeight);
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->horizontalHeader()->setDefaultSectionSize(gm::kGridColumnWidth);
  StringGrid1->verticalHeader()->setDefaultSectionSize(gm::kGridRowHeight);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The designed size to start with; sizeable like any window.
  resize(gm::kViewerClientWidth, gm::kViewerClientHeight);

  Timer1 = new QTimer(this);
  Timer1->setInterval(gm::kViewerRefreshMs);
  connect(Timer1, &QTimer::timeout, this, &TForm8::Timer1Timer);
  Timer1->start();
}

TForm8::~TForm8() {
  // The main window's button must not reach a viewer that is gone.
  if (Form8 == this) Form8 = nullptr;
}

void TForm8::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Qt scales for the display itself: the rule works in the designed pixels.
  StringGrid1->resize(gm::kGridWidth, gm::ViewerGridHeight(height()));
}

void TForm8::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the change from hidden to visible counts, not a window restored by the system.
  if (event->spontaneous()) return;
  FormShow();
}

void TForm8::setVisible(bool visible) {
  QWidget* owner = parentWidget();
  if (!visible || isVisible() || owner == nullptr) {
    QWidget::setVisible(visible);
    return;
  }
  // Beside the main window, clear of its menu and buttons. Placed before it is mapped, so
  // that the window manager itself puts the frame's corner there (a window moved after its
  // mapping but before its framing would have its client area put there, the title bar
  // above it); the size follows once the real frame is known.
  const QSize wanted = size();
  PlaceBesideOwner(this, owner, wanted);
  QWidget::setVisible(true);
  WhenFramed(this, [this, wanted] {
    if (parentWidget() != nullptr) PlaceBesideOwner(this, parentWidget(), wanted);
  });
}

void TForm8::SetColumn(int column, const gm::ViewerColumn& texts) {
  for (int row = 0; row < gm::kViewerShownRows; ++row) {
    SetCell(row, column, QString::fromLatin1(texts[static_cast<std::size_t>(row)].data()));
  }
}

void TForm8::SetCell(int row, int column, const QString& text) {
  QTableWidgetItem* item = StringGrid1->item(row, column);
  if (item == nullptr) {
    StringGrid1->setItem(row, column, new QTableWidgetItem(text));
  } else if (item->text() != text) {
    item->setText(text);
  }
}

void TForm8::FormShow() {
  gm::ViewerColumn texts;
  gm::ViewerRowNumbers(texts);
  SetColumn(0, texts);
}

void TForm8::Timer1Timer() {
  gm::ViewerColumn texts;
  gm::ViewerByteTexts(link_, texts);
  SetColumn(1, texts);
}

}  // namespace gm
