/*
 * Shows the meter record in a window: a list of meters narrowed by a find text, the readings of
 * the chosen meter, a before and after comparison for the chosen reading, and a note. logic_ holds
 * the data and both choices, and the widgets draw from it. User input goes to logic_ first, then
 * the Show methods redraw what depends on it, from the meters down to the readings, the comparison
 * and the messages. While a list is reset and its row set again, drawing_ keeps the selection
 * signals from being taken for the user's choice.
 */
#include "ui/unit9.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "form/layout.h"
#include "form/record_layout.h"
#include "ui/mark_if_changed.h"
#include "ui/window_size.h"

namespace gm {

// Points to the window constructed last and goes back to null when that one is destroyed.
TForm9* Form9 = nullptr;

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect Rect(const Box& box) {
  return {box.x, box.y, box.width, box.height};
}

// A column wide enough for its designed width and its caption in the window's font.
template <typename Columns>
void SizeColumns(QHeaderView* header, const Columns& columns) {
  const QFontMetrics metrics(header->font());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The caption gets 16 pixels of room: one 70 pixels wide needs 86, so a column designed for 80
    // becomes 86 and one designed for 120 stays at 120.
    const int needed = metrics.horizontalAdvance(QString::fromUtf8(columns[i].caption)) + 16;
    header->resizeSection(static_cast<int>(i), std::max(columns[i].width, needed));
  }
}

}  // namespace

// One of the window's two lists: as many rows as the model says, each row's texts asked for
// only when the view draws it.
class RecordListModel : public QAbstractTableModel {
 public:
  enum class Kind { kMeters, kReadings };
  RecordListModel(RecordForm& form, Kind kind, QObject* parent)
      : QAbstractTableModel(parent), form_(form), kind_(kind) {}

  // Tells the view that the row count and any text may have changed. The view loses its current
  // row and selection with this, which is why ShowAll and ShowReadings set them again afterwards.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a cell, and cells of a table have no children; without this each cell
    // would claim a whole list beneath it.
    if (parent.isValid()) return 0;
    return static_cast<int>(kind_ == Kind::kMeters ? form_.MeterCount() : form_.ReadingCount());
  }
  int columnCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(kind_ == Kind::kMeters ? kMeterColumns.size() : kReadingColumns.size());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto s = static_cast<std::size_t>(section);
    if (kind_ == Kind::kMeters)
      return s < kMeterColumns.size() ? QString::fromUtf8(kMeterColumns[s].caption) : QVariant();
    return s < kReadingColumns.size() ? QString::fromUtf8(kReadingColumns[s].caption) : QVariant();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (kind_ == Kind::kMeters) {
      if (role != Qt::DisplayRole) return {};
      const RecordMeterRow m = form_.MeterRow(row);
      // The column number indexes this array directly, so it needs one entry for each column of
      // kMeterColumns, in the same order: column 2 gives m.readings. The pointers lead into m,
      // which lives until the text is copied into the result.
      const std::string* texts[] = {&m.serial, &m.size_class, &m.readings, &m.last_time};
      return Utf8(*texts[index.column()]);
    }
    const RecordReadingRow r = form_.ReadingRow(row);
    // An empty value leaves the view's own text colour in place. This role is answered before the
    // next line turns away whatever is not display text.
    if (role == Qt::ForegroundRole) return r.changed ? QVariant(ChangedTextColor()) : QVariant();
    if (role != Qt::DisplayRole) return {};
    const std::string* texts[] = {&r.time, &r.port, &r.change};
    return Utf8(*texts[index.column()]);
  }

 private:
  RecordForm& form_;
  Kind kind_;
};

// With an owner the window is a Qt::Tool that the owner destroys with itself; without one it is an
// ordinary window. logic_ is ready before Build() runs, which gives both list models a reference
// to it.
TForm9::TForm9(std::string store_path, const gm::Recorder* recorder, QWidget* owner)
    : QWidget(owner, owner != nullptr ? Qt::Tool : Qt::Window),
      logic_(std::move(store_path), recorder) {
  Form9 = this;
  setObjectName(kRecordWindowName);
  setWindowTitle(QString::fromUtf8(kRecordWindowCaption));
  QFont font(kWindowFont.name);
  // setPixelSize takes only values above zero, so this counts on a negative height in the layout:
  // -11 gives 11 pixels.
  font.setPixelSize(-kWindowFont.height);
  setFont(font);
  // Closing it only hides it; the main window alone decides when the tool ends.
  setAttribute(Qt::WA_QuitOnClose, false);

  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setFocusPolicy(Qt::NoFocus);
  auto* client = new QWidget;
  client->setFixedSize(kRecordClientWidth, kRecordClientHeight);
  scroller->setWidget(client);
  scroller->setWidgetResizable(false);
  Build(client);
  // The scroll area fills the window whatever size it is given; a window made smaller than
  // designed still reaches every control.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroller);
  resize(kRecordClientWidth, kRecordClientHeight);
}

TForm9::~TForm9() {
  if (Form9 == this) Form9 = nullptr;
}

// Creates the controls on `client`, names them from the layout's tables and connects them. The tab
// order at the end finds them by those names, so a name in kRecordTabPath must belong to a control
// made before that loop.
void TForm9::Build(QWidget* client) {
  auto* find_label = new QLabel(QString::fromUtf8(kFindLabel.caption), client);
  find_label->setObjectName(kFindLabel.name);
  find_label->setGeometry(Rect(kFindLabel.box));
  FindEdit = new QLineEdit(client);
  FindEdit->setObjectName(kFindBox.name);
  FindEdit->setGeometry(Rect(kFindBox.box));
  find_label->setBuddy(FindEdit);
  connect(FindEdit, &QLineEdit::textChanged, this, &TForm9::FindChanged);

  const auto make_list = [&](const RecordControl& control, RecordListModel::Kind kind,
                             RecordListModel*& model) {
    auto* view = new QTableView(client);
    view->setObjectName(control.name);
    view->setGeometry(Rect(control.box));
    model = new RecordListModel(logic_, kind, this);
    // This call also gives the view its selection model, so the connections to selectionModel()
    // below must come after it.
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control instead of walking through its cells; the arrow
    // keys still move within it.
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Rows of one height: the view never asks every row for its size, whatever the count.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->setFocusPolicy(Qt::StrongFocus);
    return view;
  };
  MeterList = make_list(kMeterList, RecordListModel::Kind::kMeters, meters_);
  SizeColumns(MeterList->horizontalHeader(), kMeterColumns);
  ReadingList = make_list(kReadingList, RecordListModel::Kind::kReadings, readings_);
  SizeColumns(ReadingList->horizontalHeader(), kReadingColumns);
  // An invalid index means that no row is current and is passed on as -1, which stands for nothing
  // chosen.
  connect(MeterList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now) { MeterChosen(now.isValid() ? now.row() : -1); });
  connect(ReadingList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now) { ReadingChosen(now.isValid() ? now.row() : -1); });

  auto* note_label = new QLabel(QString::fromUtf8(kNoteLabel.caption), client);
  note_label->setObjectName(kNoteLabel.name);
  note_label->setGeometry(Rect(kNoteLabel.box));
  NoteEdit = new QLineEdit(client);
  NoteEdit->setObjectName(kNoteBox.name);
  NoteEdit->setGeometry(Rect(kNoteBox.box));
  note_label->setBuddy(NoteEdit);
  NoteButton = new QPushButton(QString::fromUtf8(kNoteButton.caption), client);
  NoteButton->setObjectName(kNoteButton.name);
  NoteButton->setGeometry(Rect(kNoteButton.box));
  NoteButton->setAutoDefault(false);
  connect(NoteButton, &QPushButton::clicked, this, &TForm9::SaveNote);
  connect(NoteEdit, &QLineEdit::returnPressed, this, &TForm9::SaveNote);

  CompareGrid = new QTableWidget(static_cast<int>(kReplyFieldCount),
                                 static_cast<int>(kCompareColumns.size()), client);
  CompareGrid->setObjectName(kCompareGrid.name);
  CompareGrid->setGeometry(Rect(kCompareGrid.box));
  CompareGrid->verticalHeader()->hide();
  CompareGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Without this the header's own minimum, taken from the style or the font, could keep the rows
  // higher than kCompareRowHeight.
  CompareGrid->verticalHeader()->setMinimumSectionSize(1);
  CompareGrid->verticalHeader()->setDefaultSectionSize(kCompareRowHeight);
  CompareGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  CompareGrid->setTabKeyNavigation(false);
  CompareGrid->setWordWrap(false);
  CompareGrid->setFocusPolicy(Qt::StrongFocus);
  QStringList headers;
  for (const RecordColumn& column : kCompareColumns) headers << QString::fromUtf8(column.caption);
  CompareGrid->setHorizontalHeaderLabels(headers);
  for (int row = 0; row < static_cast<int>(kReplyFieldCount); ++row) {
    // item() gives null for a cell that was never filled, and ShowComparison writes straight into
    // the items of columns 1 and 2, so each cell gets its item here.
    for (int column = 0; column < CompareGrid->columnCount(); ++column)
      CompareGrid->setItem(row, column, new QTableWidgetItem);
    CompareGrid->item(row, 0)->setText(
        QString::fromUtf8(kReplyFields[static_cast<std::size_t>(row)].caption));
  }
  SizeColumns(CompareGrid->horizontalHeader(), kCompareColumns);
  // Every caption whole, whatever font the system gave.
  const int designed = CompareGrid->columnWidth(0);
  CompareGrid->resizeColumnToContents(0);
  // The column can only grow: from 120, captions that need 150 make it 150, while captions that
  // need 90 bring it back to 120.
  if (CompareGrid->columnWidth(0) < designed) CompareGrid->setColumnWidth(0, designed);

  MessageLine = new QLabel(client);
  MessageLine->setObjectName(kMessageLine.name);
  MessageLine->setGeometry(Rect(kMessageLine.box));
  MessageLine->setWordWrap(true);
  MessageLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  MessageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // Each call puts the second control right after the first, so the pairs must be linked in the
  // order of the path.
  for (std::size_t i = 1; i < kRecordTabPath.size(); ++i) {
    setTabOrder(client->findChild<QWidget*>(kRecordTabPath[i - 1]),
                client->findChild<QWidget*>(kRecordTabPath[i]));
  }
}

void TForm9::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, as when a minimized window is restored; the
  // place, the record and the focus are then left alone.
  if (event->spontaneous()) return;
  if (QWidget* owner = parentWidget()) {
    PlaceBesideOwner(this, owner);
    // Placed again once the event loop runs, when the window may have received its frame. With
    // `this` as the context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (parentWidget() != nullptr) PlaceBesideOwner(this, parentWidget());
    });
  } else {
    LimitToScreen(this);
  }
  RefreshRecord();
  FindEdit->setFocus(Qt::OtherFocusReason);
}

void TForm9::keyPressEvent(QKeyEvent* event) {
  // Escape closes it, as a dialog of the viewer's kind does.
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

// logic_ is refreshed before anything is drawn, since the models and the Show methods take their
// counts, rows and choices from it.
void TForm9::RefreshRecord() {
  logic_.Refresh();
  ShowAll();
}

void TForm9::FindChanged(const QString& text) {
  if (drawing_) return;
  const QByteArray utf8 = text.toUtf8();
  // The view handed over points into utf8, which therefore has to stay alive across the call.
  logic_.SetFindText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  ShowAll();
}

void TForm9::MeterChosen(int row) {
  // Passes over signals raised by a redraw and a row that is already chosen. A new meter brings
  // other readings, so both parts below are redrawn, while the meter list stays as it is.
  if (drawing_ || row == logic_.ChosenMeter()) return;
  logic_.ChooseMeter(row);
  ShowReadings();
  ShowComparison();
}

void TForm9::ReadingChosen(int row) {
  if (drawing_ || row == logic_.ChosenReading()) return;
  logic_.ChooseReading(row);
  ShowComparison();
}

void TForm9::SaveNote() {
  const QByteArray utf8 = NoteEdit->text().toUtf8();
  (void)logic_.SaveNote(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // The outcome is drawn from logic_ and not from the call's result: the box gets the note it now
  // holds, and the message line its messages.
  ShowComparison();
  ShowMessages();
}

void TForm9::ShowAll() {
  drawing_ = true;
  meters_->Reset();
  if (logic_.ChosenMeter() >= 0) {
    const QModelIndex at = meters_->index(logic_.ChosenMeter(), 0);
    // Setting the row raises currentRowChanged, which MeterChosen ignores while drawing_ is true.
    MeterList->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    MeterList->scrollTo(at);
  }
  // The flag does not nest: ShowReadings sets and clears it by itself, so the work on the meter
  // list has to be finished before that call.
  drawing_ = false;
  ShowReadings();
  ShowComparison();
  ShowMessages();
}

// Runs after logic_ has its new choice of meter, because the reset makes the view ask for the row
// count again.
void TForm9::ShowReadings() {
  drawing_ = true;
  readings_->Reset();
  if (logic_.ChosenReading() >= 0) {
    const QModelIndex at = readings_->index(logic_.ChosenReading(), 0);
    ReadingList->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ReadingList->scrollTo(at);
  }
  drawing_ = false;
}

void TForm9::ShowComparison() {
  const Comparison& compared = logic_.Compared();
  const QColor normal = palette().color(QPalette::Text);
  // Fills columns 1 and 2 only; column 0 keeps the captions from Build(), which made
  // kReplyFieldCount rows, so the comparison must not have more.
  for (int row = 0; row < static_cast<int>(compared.size()); ++row) {
    const CompareRow& line = compared[static_cast<std::size_t>(row)];
    const QColor colour = line.red ? ChangedTextColor() : normal;
    QTableWidgetItem* before = CompareGrid->item(row, 1);
    QTableWidgetItem* after = CompareGrid->item(row, 2);
    before->setText(Utf8(line.before));
    after->setText(Utf8(line.after));
    // Set on every pass, also to the normal colour, or a row would keep the red of the reading
    // shown before.
    before->setForeground(colour);
    after->setForeground(colour);
  }
  NoteEdit->setText(Utf8(logic_.Note()));
  // With no reading chosen (-1) the box and the button are both disabled, so neither Return nor a
  // click can start a save.
  const bool chosen = logic_.ChosenReading() >= 0;
  NoteEdit->setEnabled(chosen);
  NoteButton->setEnabled(chosen);
}

void TForm9::ShowMessages() {
  QStringList lines;
  for (const std::string& line : logic_.Messages()) lines << Utf8(line);
  // The newest lines are the ones the line has room for.
  while (lines.size() > 2) lines.removeFirst();
  // Of messages A, B and C, the last two, B and C, are shown; with none, the line and its tooltip
  // become empty.
  MessageLine->setText(lines.join('\n'));
  MessageLine->setToolTip(lines.join('\n'));
}

}  // namespace gm
