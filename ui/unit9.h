#pragma once

#include <QWidget>
#include <string>

#include "form/record_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;

namespace gm {

class Recorder;
class RecordListModel;

// The record window: the meters recorded, the chosen meter's readings, the chosen reading's
// note and its 40 values beside the meter's previous reading, changed values in red. It
// draws what form/record_form.h decides; its lists ask for the rows they show only.
class TForm9 : public QWidget {
 public:
  // With an owner the window stays in front of it and goes with it, like the viewer.
  explicit TForm9(std::string store_path = {}, const gm::Recorder* recorder = nullptr,
                  QWidget* owner = nullptr);
  ~TForm9() override;

  QLineEdit* FindEdit = nullptr;
  QTableView* MeterList = nullptr;
  QTableView* ReadingList = nullptr;
  QLineEdit* NoteEdit = nullptr;
  QPushButton* NoteButton = nullptr;
  QTableWidget* CompareGrid = nullptr;
  QLabel* MessageLine = nullptr;

  // Reads the store again and redraws (the window is shown, a reading was recorded).
  void RefreshRecord();
  gm::RecordForm& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build(QWidget* client);
  void FindChanged(const QString& text);
  void MeterChosen(int row);
  void ReadingChosen(int row);
  void SaveNote();
  // Redraws everything from the model: lists, their choice, comparison, note, messages.
  void ShowAll();
  void ShowReadings();
  void ShowComparison();
  void ShowMessages();

  gm::RecordForm logic_;
  RecordListModel* meters_ = nullptr;
  RecordListModel* readings_ = nullptr;
  bool drawing_ = false;  // choices made while redrawing are the model's own
};

extern TForm9* Form9;

}  // namespace gm
