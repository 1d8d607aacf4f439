#include "app/gas.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "form/record_menu.h"
#include "form/recorder.h"
#include "link/message_sink.h"
#include "protocol/reply_fields.h"
#include "ui/caption_labels.h"
#include "ui/client_scroll_area.h"
#include "ui/designed_fonts.h"
#include "ui/input_filters.h"
#include "ui/mark_if_changed.h"
#include "ui/unit8.h"
#include "ui/unit9.h"
#include "ui/window_size.h"

namespace gm {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kBoxProperty = "box";

}  // namespace

TForm1::TForm1(gm::LinkState& link, gm::Recorder* recorder, std::string record_path)
    : logic_(link), recorder_(recorder), record_path_(std::move(record_path)) {
  Form1 = this;
  setWindowTitle(gm::kMainCaption);
  setFont(DesignedFont(gm::kWindowFont));
  menuBar()->setNativeMenuBar(false);

  auto* scroller = new ClientScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setFocusPolicy(Qt::NoFocus);  // not a stop on the Tab key's path
  client_ = new QWidget;
  client_->setObjectName("ClientArea");
  client_->setFixedSize(gm::kClientWidth, gm::kClientHeight);
  scroller->setWidget(client_);
  setCentralWidget(scroller);
  BuildFields(client_);
  BuildButtons(client_);
  BuildPortMenu();
  BuildRecordMenu();
  SetTabOrder();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(gm::kPollIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  // The designed client area to start with, below the menu bar; sizeable from there.
  resize(gm::kClientWidth, gm::kClientHeight + menuBar()->sizeHint().height());

  client_->findChild<QWidget*>(gm::kFirstFocus)->setFocus(Qt::OtherFocusReason);
  // News from the link thread is only handed over there: the window thread takes it up.
  gm::SetLinkNotice(logic_.link, &TForm1::NoticeFromLink, this);
  if (recorder_ != nullptr) {
    logic_.recorder = recorder_;
    recorder_->SetNotice(&TForm1::NoticeFromRecorder, this);
  }
  csv_export_.SetNotice(&TForm1::NoticeFromExport, this);
  FormCreate();
}

void TForm1::NoticeFromRecorder(void* self) {
  auto* form = static_cast<TForm1*>(self);
  QMetaObject::invokeMethod(
      form, [form] { form->TakeRecorderNews(); }, Qt::QueuedConnection);
}

void TForm1::TakeRecorderNews() {
  if (recorder_ == nullptr) return;
  const gm::RecorderNews news = recorder_->TakeNews();
  // A record window that is open shows the new reading, or the new failure, at once.
  if ((news.recorded > 0 || news.failed > 0) && Form9 != nullptr && Form9->isVisible())
    Form9->RefreshRecord();
  if (!news.message_box.empty()) gm::ShowMessage(news.message_box);
}

void TForm1::NoticeFromExport(void* self) {
  auto* form = static_cast<TForm1*>(self);
  QMetaObject::invokeMethod(
      form, [form] { form->TakeExportResult(); }, Qt::QueuedConnection);
}

void TForm1::TakeExportResult() {
  const std::optional<std::string> result = csv_export_.TakeResult();
  if (result && !result->empty()) gm::ShowMessage(*result);
}

void TForm1::NoticeFromLink(void* self) {
  auto* form = static_cast<TForm1*>(self);
  QMetaObject::invokeMethod(
      form, [form] { form->TakeLinkNotice(); }, Qt::QueuedConnection);
}

void TForm1::TakeLinkNotice() {
  gm::ReplyTexts texts;
  if (gm::LinkNotice(logic_, texts)) ShowTickTexts(texts);
}

void TForm1::BuildFields(QWidget* client) {
  const QFont caption_font = DesignedFont(gm::kCaptionFont);
  gm::CaptionLabels labels{};
  gm::CaptionFits fits{};
  for (std::size_t i = 0; i < gm::kFieldLayout.size(); ++i) {
    const gm::FieldLayout& row = gm::kFieldLayout[i];
    auto* caption = new QLabel(QString::fromUtf8(row.caption), client);
    caption->setObjectName(QString("StaticText%1").arg(row.static_text));
    caption->setFont(caption_font);
    caption->setFocusPolicy(Qt::NoFocus);
    StaticText[static_cast<std::size_t>(row.static_text)] = caption;
    labels[i] = caption;

    QWidget* field;
    if (row.control == gm::FieldControl::kComboBox) {
      ComboBox1 = new QComboBox(client);
      ComboBox1->setEditable(true);
      ComboBox1->setInsertPolicy(QComboBox::NoInsert);
      ComboBox1->setMaxVisibleItems(gm::kComboVisibleItems);
      for (const char* size : gm::kSizeClasses) ComboBox1->addItem(size);
      ComboBox1->setCurrentIndex(-1);
      ComboBox1->setEditText(row.initial_text);
      ComboBox1->installEventFilter(new WheelNeedsFocus(ComboBox1));
      // Its edit field holds the focus on its behalf, so it takes the caption too.
      ComboBox1->lineEdit()->setAccessibleName(caption->text());
      field = ComboBox1;
    } else {
      auto* edit = new QLineEdit(client);
      const int n = row.box;
      MaskEdit[static_cast<std::size_t>(n)] = edit;
      if (n == 1) {
        // Seven digit positions, each to be filled with a digit, shown blank until then.
        edit->setInputMask("9999999; ");
        edit->installEventFilter(new SerialMaskKeys(edit));
      } else {
        edit->setText(row.initial_text);
      }
      if (gm::TakesPartInMarking(n)) {
        edit->setProperty(kBoxProperty, n);
        edit->installEventFilter(this);
      }
      field = edit;
    }
    // A screen reader names the box by its caption, as the eye does.
    caption->setBuddy(field);
    field->setAccessibleName(caption->text());
    field->setObjectName(row.field);
    field->setGeometry(row.field_x, row.field_y, row.field_width, gm::kFieldHeight);
    field->setFocusPolicy(Qt::StrongFocus);
  }
  // Measured in the font the system really gave, once every field stands, so that a caption
  // widened past its field can be drawn over it.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    fits[i] = FitCaptionLabel(labels[i], gm::kFieldLayout[i]);
  }
  ReportCaptions(labels, fits);
  for (std::size_t i = 0; i < tick_targets_.size(); ++i) {
    tick_targets_[i] = client->findChild<QWidget*>(gm::TickTarget(i));
  }
}

void TForm1::BuildButtons(QWidget* client) {
  QPushButton** buttons[] = {&Button1, &Button2, &BitBtn1};
  for (std::size_t i = 0; i < gm::kButtonLayout.size(); ++i) {
    const gm::ButtonLayout& b = gm::kButtonLayout[i];
    auto* button = new QPushButton(QString::fromUtf8(b.caption), client);
    button->setObjectName(b.name);
    button->setGeometry(b.x, b.y, b.width, b.height);
    // Focusable, so that leaving a box for a button runs the box's exit step first.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    button->installEventFilter(new ReturnPressesButton(button));
    *buttons[i] = button;
  }
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  // Button2 ("Записати") has no action.
}

void TForm1::BuildPortMenu() {
  Port1 = menuBar()->addMenu(gm::kPortMenuCaption);
  Port1->setObjectName("Port1");
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (const gm::PortItemLayout& port : gm::kPortItems) {
    QAction* item = Port1->addAction(port.caption);
    item->setObjectName(port.name);
    item->setData(port.tag);
    item->setCheckable(true);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { COM11Click(item); });
    COM[static_cast<std::size_t>(port.tag)] = item;
  }
}

void TForm1::BuildRecordMenu() {
  Journal1 = menuBar()->addMenu(QString::fromUtf8(gm::kRecordMenuCaption));
  Journal1->setObjectName(gm::kRecordMenuName);
  for (const gm::RecordMenuItem& entry : gm::kRecordMenuItems) {
    QAction* item = Journal1->addAction(QString::fromUtf8(entry.caption));
    item->setObjectName(entry.name);
    if (entry.command == gm::RecordCommand::kShowReadings) {
      Readings1 = item;
      connect(item, &QAction::triggered, this, &TForm1::Readings1Click);
    } else {
      ExportCsv1 = item;
      connect(item, &QAction::triggered, this, &TForm1::ExportCsv1Click);
    }
  }
}

void TForm1::Readings1Click() {
  // Made when first asked for; owned by this window, it stays in front of it.
  if (Form9 == nullptr) new TForm9(record_path_, recorder_, this);
  Form9->show();
  Form9->raise();
  Form9->activateWindow();
}

void TForm1::ExportCsv1Click() {
  // One export at a time: said before the save dialog asks for a name in vain.
  if (csv_export_.Running()) {
    gm::ShowMessage(gm::kExportBusy);
    return;
  }
  // The record window's choice when it shows one; otherwise every reading.
  gm::RecordForm all(record_path_, recorder_);
  gm::RecordForm* source = &all;
  bool one_meter = false;
  if (Form9 != nullptr && Form9->isVisible() && Form9->Logic().ChosenMeter() >= 0) {
    source = &Form9->Logic();
    one_meter = true;
  } else {
    all.Refresh();
  }
  QString name = QString::fromUtf8(gm::kExportAllName);
  if (one_meter) {
    const gm::RecordMeterRow meter =
        source->MeterRow(static_cast<std::size_t>(source->ChosenMeter()));
    name = QString::fromUtf8(gm::kExportMeterNamePrefix) + QString::fromStdString(meter.serial) +
           "." + gm::kExportExtension;
  }
  const QString file = QFileDialog::getSaveFileName(this, QString::fromUtf8(gm::kExportDialogTitle),
                                                    QDir::home().filePath(name),
                                                    QString::fromUtf8(gm::kExportFilterName));
  if (file.isEmpty()) return;
  const QByteArray path = file.toUtf8();
  // Written on the export's own thread; what went wrong comes back as a notice.
  const std::string refused = csv_export_.Start(*source, path.toStdString(), one_meter);
  if (!refused.empty()) gm::ShowMessage(refused);
}

void TForm1::SetTabOrder() {
  for (std::size_t i = 1; i < gm::kTabPath.size(); ++i) {
    setTabOrder(client_->findChild<QWidget*>(gm::kTabPath[i - 1]),
                client_->findChild<QWidget*>(gm::kTabPath[i]));
  }
}

TForm1::~TForm1() {
  // The link may outlive the window; it must not call into it any more.
  gm::SetLinkNotice(logic_.link, nullptr, nullptr);
  if (recorder_ != nullptr) recorder_->SetNotice(nullptr, nullptr);
  logic_.recorder = nullptr;
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::setVisible(bool visible) {
  const bool showing = visible && !isVisible();
  // Its size before the window system places it; moved into view only once the window
  // manager has framed it: a window moved between its mapping and its framing would have
  // its client area put where its frame was meant to go, the title bar above the screen.
  if (showing) LimitToScreen(this);
  QMainWindow::setVisible(visible);
  if (showing) WhenFramed(this, [this] { LimitToScreen(this); });
}

void TForm1::FormCreate() {
  MarkPortItem(gm::FormStart(logic_));
}

void TForm1::MarkPortItem(int tag) {
  if (tag == gm::kNoPortItem) return;
  QAction* chosen = COM[static_cast<std::size_t>(tag)];
  chosen->setChecked(true);
  // The default item is shown in bold; there is one at most.
  for (QAction* item : COM) {
    QFont font = item->font();
    font.setBold(item == chosen);
    item->setFont(font);
  }
}

QAction* TForm1::DefaultPortItem() const {
  for (QAction* item : COM) {
    if (item->font().bold()) return item;
  }
  return nullptr;
}

void TForm1::COM11Click(QAction* sender) {
  for (QAction* item : COM) item->setEnabled(true);
  MarkPortItem(gm::ChoosePort(logic_, sender->data().toInt()));
}

void TForm1::Button1Click() {
  if (gm::ReadClick(logic_)) Timer1->start();
}

void TForm1::Timer1Timer() {
  gm::ReplyTexts texts;
  if (gm::PollTick(logic_, texts)) ShowTickTexts(texts);
}

void TForm1::ShowTickTexts(const gm::ReplyTexts& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QString text =
        QString::fromLatin1(texts[i].data(), static_cast<qsizetype>(texts[i].size()));
    if (auto* edit = qobject_cast<QLineEdit*>(tick_targets_[i])) {
      edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(tick_targets_[i])) {
      // The list's entry follows a size class it holds, so that the wheel goes on from the
      // class shown; a text it does not hold leaves no entry chosen. The text is set after
      // it, whatever entry was chosen before.
      combo->setCurrentIndex(gm::SizeClassEntry(texts[i]));
      combo->setEditText(text);
    }
  }
}

void TForm1::MaskEditEnter(int n) {
  gm::BoxEnter(logic_, n, NarrowText(MaskEdit[static_cast<std::size_t>(n)]));
}

void TForm1::MaskEditExit(int n) {
  MarkIfChanged(MaskEdit[static_cast<std::size_t>(n)], logic_, n);
}

void TForm1::BitBtn1Click() {
  if (Form8 == nullptr) return;
  // Placed beside this window by the viewer itself as it appears.
  Form8->show();
  Form8->raise();
  Form8->activateWindow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    // Only moves between the window's own controls count: switching windows or opening
    // a menu leaves the box's visit open.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool inside = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                        reason != Qt::MenuBarFocusReason;
    const int n = watched->property(kBoxProperty).toInt();
    if (inside && gm::TakesPartInMarking(n)) {
      if (event->type() == QEvent::FocusIn) {
        MaskEditEnter(n);
      } else {
        MaskEditExit(n);
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace gm
