#pragma once

#include <QWidget>

#include "form/viewer_rows.h"
#include "link/link_state.h"

class QTableWidget;
class QTimer;

namespace gm {

// The raw reply viewer: bytes 0 to 150 of the receive buffer, one per row, refreshed every
// three seconds whether the window is shown or not.
class TForm8 : public QWidget {
 public:
  // With an owner the viewer is a window of its own that stays in front of the owner and
  // has no taskbar button; the owner destroys it with itself.
  explicit TForm8(gm::LinkState& link = gm::GlobalLink(), QWidget* owner = nullptr);
  ~TForm8() override;

  QTableWidget* StringGrid1 = nullptr;
  QTimer* Timer1 = nullptr;

  // Showing places the viewer beside its owner first (see ui/window_size.h).
  void setVisible(bool visible) override;

  void FormShow();
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetColumn(int column, const gm::ViewerColumn& texts);
  void SetCell(int row, int column, const QString& text);
  gm::LinkState& link_;
};

extern TForm8* Form8;

}  // namespace gm
