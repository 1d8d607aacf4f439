#include "app/gas.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "app/main_window_layout.h"
#include "link/link.h"
#include "link/port_name_file.h"
#include "protocol/reply_fields.h"
#include "ui/mark_if_changed.h"
#include "ui/unit8.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kBoxProperty = "box";

const char* CaptionOf(const char* control) {
  for (const gm::ReplyField& field : gm::kReplyFields) {
    if (std::string_view(field.control) == control) return field.caption;
  }
  return "";
}

QFont PixelFont(const char* family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

TForm1::TForm1(gm::LinkState& link) : link_(link) {
  Form1 = this;
  setWindowTitle("Form1");
  setFont(PixelFont("Tahoma", 11));
  menuBar()->setNativeMenuBar(false);

  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  BuildFields(client);
  BuildButtons(client);
  BuildPortMenu();
  SetTabOrder();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  // With no control named to hold it, the focus starts on the first tab stop.
  MaskEdit[2]->setFocus(Qt::OtherFocusReason);
  FormCreate();
}

void TForm1::BuildFields(QWidget* client) {
  const QFont caption_font = PixelFont("Times New Roman", 16);
  for (const FieldLayout& row : kFieldLayout) {
    auto* caption = new QLabel(QString::fromUtf8(CaptionOf(row.field)), client);
    caption->setObjectName(QString("StaticText%1").arg(row.static_text));
    caption->setFont(caption_font);
    // Fitted to the text, as designed; a substitute font a pixel or two wider still fits
    // in the gap before the field.
    const int width = std::max(row.caption_width, caption->sizeHint().width());
    caption->setGeometry(row.caption_x, row.caption_y, width, kCaptionHeight);
    caption->setFocusPolicy(Qt::NoFocus);
    StaticText[static_cast<std::size_t>(row.static_text)] = caption;

    QWidget* field;
    if (std::string_view(row.field) == "ComboBox1") {
      ComboBox1 = new QComboBox(client);
      ComboBox1->setEditable(true);
      ComboBox1->setInsertPolicy(QComboBox::NoInsert);
      ComboBox1->setMaxVisibleItems(8);
      for (const char* size : gm::kSizeClasses) ComboBox1->addItem(size);
      ComboBox1->setCurrentIndex(-1);
      ComboBox1->setEditText(row.initial_text);
      field = ComboBox1;
    } else {
      auto* edit = new QLineEdit(client);
      const int n = QString(row.field).mid(8).toInt();
      MaskEdit[static_cast<std::size_t>(n)] = edit;
      if (n == 1) {
        // Seven digit positions, each to be filled with a digit, shown blank until then.
        edit->setInputMask("9999999; ");
      } else {
        edit->setText(row.initial_text);
      }
      if (n >= kFirstMarkedBox) {
        edit->setProperty(kBoxProperty, n);
        edit->installEventFilter(this);
      }
      field = edit;
    }
    field->setObjectName(row.field);
    field->setGeometry(row.field_x, row.field_y, row.field_width, kFieldHeight);
    field->setFocusPolicy(Qt::StrongFocus);
  }
  for (std::size_t i = 0; i < gm::kReplyFields.size(); ++i) {
    tick_targets_[i] = client->findChild<QWidget*>(gm::kReplyFields[i].control);
  }
}

void TForm1::BuildButtons(QWidget* client) {
  QPushButton** buttons[] = {&Button1, &Button2, &BitBtn1};
  for (std::size_t i = 0; i < kButtonLayout.size(); ++i) {
    const ButtonLayout& b = kButtonLayout[i];
    auto* button = new QPushButton(QString::fromUtf8(b.caption), client);
    button->setObjectName(b.name);
    button->setGeometry(b.x, b.y, b.width, b.height);
    // Focusable, so that leaving a box for a button runs the box's exit step first.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    *buttons[i] = button;
  }
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  // Button2 ("Записати") has no action.
}

void TForm1::BuildPortMenu() {
  Port1 = menuBar()->addMenu("Port");
  Port1->setObjectName("Port1");
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (int tag = 0; tag < kPortCount; ++tag) {
    QAction* item = Port1->addAction(QString("COM%1").arg(tag + 1));
    item->setObjectName(QString("COM%11").arg(tag + 1));
    item->setData(tag);
    item->setCheckable(true);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { COM11Click(item); });
    COM[static_cast<std::size_t>(tag)] = item;
  }
}

void TForm1::SetTabOrder() {
  struct Stop {
    int order;
    QWidget* widget;
  };
  std::vector<Stop> stops;
  QWidget* client = centralWidget();
  for (const FieldLayout& row : kFieldLayout) {
    stops.push_back({row.tab_order, client->findChild<QWidget*>(row.field)});
  }
  for (const ButtonLayout& b : kButtonLayout) {
    stops.push_back({b.tab_order, client->findChild<QWidget*>(b.name)});
  }
  std::sort(stops.begin(), stops.end(),
            [](const Stop& a, const Stop& b) { return a.order < b.order; });
  for (std::size_t i = 1; i < stops.size(); ++i) setTabOrder(stops[i - 1].widget, stops[i].widget);
}

void TForm1::FormCreate() {
  link_.PortName = gm::LoadPortName();
  (void)gm::StartLink(link_);
  MarkPortMenu();
}

void TForm1::MakeDefault(QAction* item) {
  for (QAction* other : COM) {
    QFont font = other->font();
    font.setBold(other == item);
    other->setFont(font);
  }
}

QAction* TForm1::DefaultPortItem() const {
  for (QAction* item : COM) {
    if (item->font().bold()) return item;
  }
  return nullptr;
}

void TForm1::MarkPortMenu() {
  for (int n = 1; n <= kPortCount; ++n) {
    if (link_.PortName == "COM" + std::to_string(n)) {
      QAction* item = COM[static_cast<std::size_t>(n - 1)];
      item->setChecked(true);
      MakeDefault(item);
    }
  }
}

void TForm1::COM11Click(QAction* sender) {
  for (QAction* item : COM) item->setEnabled(true);
  const int tag = sender->data().toInt();
  sender->setChecked(true);
  MakeDefault(sender);
  link_.PortName = "COM" + std::to_string(tag + 1);
  // A failed save keeps the previous choice on disk; the new one holds for this run.
  (void)gm::SavePortName(link_.PortName);
  (void)gm::StopLink(link_);
  (void)gm::StartLink(link_);
}

void TForm1::Button1Click() {
  gm::RaiseReadRequest(link_);
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::Timer1Timer() {
  gm::ReplyTexts texts;
  if (!gm::PollReply(link_, texts)) return;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QString text =
        QString::fromLatin1(texts[i].data(), static_cast<qsizetype>(texts[i].size()));
    if (auto* edit = qobject_cast<QLineEdit*>(tick_targets_[i])) {
      edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(tick_targets_[i])) {
      combo->setEditText(text);
    }
  }
}

void TForm1::MaskEditEnter(int n) {
  SavedTexts[static_cast<std::size_t>(n - 1)] = NarrowText(MaskEdit[static_cast<std::size_t>(n)]);
}

void TForm1::MaskEditExit(int n) {
  MarkIfChanged(MaskEdit[static_cast<std::size_t>(n)], SavedTexts[static_cast<std::size_t>(n - 1)]);
}

void TForm1::BitBtn1Click() {
  if (Form8 == nullptr) return;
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
    if (inside && n >= kFirstMarkedBox) {
      if (event->type() == QEvent::FocusIn) {
        MaskEditEnter(n);
      } else {
        MaskEditExit(n);
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
