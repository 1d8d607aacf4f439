#include "ui/unit8.h"

#include <QHeaderView>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>

TForm8* Form8 = nullptr;

namespace {
constexpr int kShownBytes = 151;  // the 150 reply bytes and the one behind them
constexpr int kRows = 160;
}  // namespace

TForm8::TForm8(gm::LinkState& link) : link_(link) {
  Form8 = this;
  setWindowTitle("Form8");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(243, 887);
  // Closing the viewer only hides it; the main window alone decides when the tool ends.
  setAttribute(Qt::WA_QuitOnClose, false);

  StringGrid1 = new QTableWidget(kRows, 2, this);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setGeometry(40, 24, 161, 841);
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->horizontalHeader()->setDefaultSectionSize(64);
  StringGrid1->verticalHeader()->setDefaultSectionSize(24);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);

  Timer1 = new QTimer(this);
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, &TForm8::Timer1Timer);
  Timer1->start();
}

void TForm8::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the change from hidden to visible counts, not a window restored by the system.
  if (!event->spontaneous()) FormShow();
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
  for (int row = 0; row < kShownBytes; ++row) SetCell(row, 0, QString::asprintf("%i", row));
}

void TForm8::Timer1Timer() {
  std::uint8_t bytes[gm::kRxBufferSize];
  gm::CopyRxBuffer(link_, bytes);
  for (int row = 0; row < kShownBytes; ++row) SetCell(row, 1, QString::number(bytes[row]));
}
