#pragma once

#include <QMainWindow>
#include <array>
#include <string>

#include "form/csv_export.h"
#include "form/layout.h"
#include "form/main_form.h"
#include "link/link_state.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace gm {

class Recorder;

// The main window: one captioned field per meter parameter, the read button, the viewer
// button, the Port menu and the poll timer.
class TForm1 : public QMainWindow {
 public:
  // Builds the layout, then runs FormCreate: the remembered port is opened before the
  // window is first shown. With a recorder every whole reading the window shows is kept in
  // the service record at `record_path` (empty: the default store); the record window and
  // the export read it there.
  explicit TForm1(gm::LinkState& link = gm::GlobalLink(), gm::Recorder* recorder = nullptr,
                  std::string record_path = {});
  ~TForm1() override;

  static constexpr int kBoxCount = gm::kBoxCount;
  static constexpr int kPortCount = static_cast<int>(gm::kPortItemCount);

  std::array<QLabel*, 41> StaticText{};   // [1] to [40]
  std::array<QLineEdit*, 40> MaskEdit{};  // [1] to [39]
  QComboBox* ComboBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QMenu* Port1 = nullptr;
  std::array<QAction*, kPortCount> COM{};  // COM11 to COM71, Tag 0 to 6
  QTimer* Timer1 = nullptr;
  QMenu* Journal1 = nullptr;  // "Журнал": the service record
  QAction* Readings1 = nullptr;
  QAction* ExportCsv1 = nullptr;

  void FormCreate();
  void COM11Click(QAction* sender);
  void Button1Click();
  void Timer1Timer();
  void MaskEditEnter(int n);
  void MaskEditExit(int n);
  void BitBtn1Click();
  // "Показання…": opens the record window beside this one.
  void Readings1Click();
  // "Експорт у CSV…": the system's save dialog, then the chosen meter's readings (when the
  // record window shows one) or all of them.
  void ExportCsv1Click();

  // The item shown in bold: the one chosen last.
  QAction* DefaultPortItem() const;
  // The behaviour behind the controls, for tests that look at what it remembered.
  const gm::MainForm& Logic() const { return logic_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Showing fits the window to the screen (see ui/window_size.h).
  void setVisible(bool visible) override;

 private:
  void BuildFields(QWidget* client);
  void BuildButtons(QWidget* client);
  void BuildPortMenu();
  void BuildRecordMenu();
  // Called on the recorder's thread after each reading it tried to keep; queues the news.
  static void NoticeFromRecorder(void* self);
  // The window thread's part: the run's first failure in a message box, the record window
  // brought up to date.
  void TakeRecorderNews();
  // Called on the export's thread when an export has ended; queues TakeExportResult.
  static void NoticeFromExport(void* self);
  // The window thread's part: what went wrong in a message box.
  void TakeExportResult();
  void SetTabOrder();
  // Called on the link thread when it has news; queues LinkNotice for the window thread.
  static void NoticeFromLink(void* self);
  // The window thread's part of a notice: a refused port reported, a stored reply shown.
  void TakeLinkNotice();
  // Sets a tick's texts into their controls.
  void ShowTickTexts(const gm::ReplyTexts& texts);
  // Checks the item with this tag and makes it the default; gm::kNoPortItem marks nothing.
  void MarkPortItem(int tag);

  gm::MainForm logic_;
  gm::Recorder* recorder_ = nullptr;
  std::string record_path_;
  // The designed client area, inside a scroll area so that a window made smaller than
  // designed still reaches every control.
  QWidget* client_ = nullptr;
  // The control each decoded text goes to, in the order the tick sets them.
  std::array<QWidget*, 40> tick_targets_{};
  // Last, so that it is finished (waited for, bounded) before the rest of the window goes.
  gm::CsvExport csv_export_;
};

extern TForm1* Form1;

}  // namespace gm
