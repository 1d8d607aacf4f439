#pragma once

#include <QWidget>

#include "form/viewer_rows.h"
#include "link/link_state.h"

class QTableWidget;
class QTimer;

// The raw reply viewer: bytes 0 to 150 of the receive buffer, one per row, refreshed every
// three seconds whether the window is shown or not.
class TForm8 : public QWidget {
 public:
  explicit TForm8(gm::LinkState& link = gm::GlobalLink());

  QTableWidget* StringGrid1;
  QTimer* Timer1;

  void FormShow();
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetColumn(int column, const gm::ViewerColumn& texts);
  void SetCell(int row, int column, const QString& text);
  gm::LinkState& link_;
};

extern TForm8* Form8;
