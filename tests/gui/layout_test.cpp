#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "tests/gui/gui_fixture.h"

namespace gm::test {
namespace {

using Layout = Windows;

struct Caption {
  int number;
  const char* text;
  int x, y, width;
};

// The captions as the window must show them.
const Caption kCaptions[] = {
    {1, "Лічильник", 24, 30, 75},
    {2, "Заводський номер", 24, 60, 128},
    {5, "Версія ПЗ", 24, 90, 69},
    {9, "PIN", 24, 120, 30},
    {4, "Частота вхідних імпульсів", 24, 150, 178},
    {3, "Частота вихідних ВЧ імпульсів", 24, 180, 211},
    {6, "Частота вихідних НЧ імпульсів", 24, 210, 212},
    {7, "Мінімальна витрата Qmin", 24, 240, 175},
    {8, "Максимальна витрата Qmax", 24, 270, 194},
    {10, "Коефіцієнт регулювання", 24, 300, 169},
    {39, "Дата", 24, 329, 36},
    {40, "Час", 24, 358, 28},
    {11, "Витрата 1", 480, 30, 71},
    {12, "Витрата 2", 480, 60, 71},
    {13, "Витрата 3", 480, 90, 71},
    {14, "Витрата 4", 480, 120, 71},
    {15, "Витрата 5", 480, 150, 71},
    {16, "Витрата 6", 480, 180, 71},
    {17, "Витрата 7", 480, 210, 71},
    {18, "Витрата 8", 480, 240, 71},
    {19, "Витрата 9", 480, 270, 71},
    {20, "Витрата 10", 480, 300, 79},
    {21, "Витрата 11", 480, 330, 79},
    {22, "Витрата 12", 480, 360, 79},
    {23, "Витрата 13", 480, 390, 79},
    {24, "Витрата 14", 480, 420, 79},
    {25, "Коефіціент 1", 720, 30, 89},
    {26, "Коефіціент 2", 720, 60, 89},
    {27, "Коефіціент 3", 720, 90, 89},
    {28, "Коефіціент 4", 720, 120, 89},
    {29, "Коефіціент 5", 720, 150, 89},
    {30, "Коефіціент 6", 720, 180, 89},
    {31, "Коефіціент 7", 720, 210, 89},
    {32, "Коефіціент 8", 720, 240, 89},
    {33, "Коефіціент 9", 720, 270, 89},
    {34, "Коефіціент 10", 720, 300, 97},
    {35, "Коефіціент 11", 720, 330, 97},
    {36, "Коефіціент 12", 720, 360, 97},
    {37, "Коефіціент 13", 720, 390, 97},
    {38, "Коефіціент 14", 720, 420, 97},
};

struct Field {
  const char* name;
  int x, y, width;
  const char* shown;  // what the box shows at start
};

const Field kFields[] = {
    {"ComboBox1", 242, 33, 121, ""},    {"MaskEdit1", 242, 60, 117, "       "},
    {"MaskEdit2", 241, 90, 118, ""},    {"MaskEdit3", 241, 120, 121, " "},
    {"MaskEdit4", 241, 150, 121, " "},  {"MaskEdit5", 241, 180, 121, " "},
    {"MaskEdit6", 241, 207, 121, " "},  {"MaskEdit7", 242, 239, 121, " "},
    {"MaskEdit8", 242, 272, 121, " "},  {"MaskEdit9", 241, 299, 121, " "},
    {"MaskEdit38", 241, 331, 121, " "}, {"MaskEdit39", 241, 362, 121, " "},
    {"MaskEdit10", 569, 32, 121, ""},   {"MaskEdit11", 569, 62, 121, " "},
    {"MaskEdit12", 569, 92, 121, " "},  {"MaskEdit13", 569, 122, 121, " "},
    {"MaskEdit14", 569, 152, 121, " "}, {"MaskEdit15", 569, 179, 121, " "},
    {"MaskEdit16", 570, 211, 121, " "}, {"MaskEdit17", 569, 244, 121, " "},
    {"MaskEdit18", 569, 271, 121, " "}, {"MaskEdit19", 569, 298, 121, ""},
    {"MaskEdit20", 570, 331, 121, " "}, {"MaskEdit21", 570, 362, 121, " "},
    {"MaskEdit22", 570, 392, 121, " "}, {"MaskEdit23", 570, 419, 121, " "},
    {"MaskEdit24", 826, 32, 121, " "},  {"MaskEdit25", 827, 64, 121, " "},
    {"MaskEdit26", 826, 97, 121, " "},  {"MaskEdit27", 826, 124, 121, " "},
    {"MaskEdit28", 827, 151, 121, " "}, {"MaskEdit29", 827, 178, 121, " "},
    {"MaskEdit30", 828, 210, 121, " "}, {"MaskEdit31", 827, 243, 121, " "},
    {"MaskEdit32", 827, 270, 121, " "}, {"MaskEdit33", 828, 301, 121, ""},
    {"MaskEdit34", 828, 331, 121, " "}, {"MaskEdit35", 828, 361, 121, " "},
    {"MaskEdit36", 828, 391, 121, " "}, {"MaskEdit37", 828, 421, 121, " "},
};

const char* const kTabPath[] = {
    "MaskEdit2",  "MaskEdit3",  "MaskEdit4",  "MaskEdit5",  "ComboBox1",  "MaskEdit1",
    "MaskEdit6",  "MaskEdit7",  "MaskEdit8",  "MaskEdit9",  "MaskEdit10", "MaskEdit11",
    "MaskEdit12", "MaskEdit13", "MaskEdit14", "MaskEdit15", "MaskEdit16", "MaskEdit17",
    "MaskEdit18", "MaskEdit19", "MaskEdit20", "MaskEdit21", "MaskEdit22", "MaskEdit23",
    "MaskEdit24", "MaskEdit25", "MaskEdit26", "MaskEdit27", "MaskEdit28", "MaskEdit29",
    "MaskEdit30", "MaskEdit31", "MaskEdit32", "MaskEdit33", "MaskEdit34", "MaskEdit35",
    "MaskEdit36", "MaskEdit37", "Button1",    "Button2",    "MaskEdit38", "MaskEdit39",
    "BitBtn1"};

QString ShownText(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  return qobject_cast<QLineEdit*>(w)->displayText();
}

TEST_F(Layout, WindowAndCaptions) {
  Start();
  ShowActive();
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->centralWidget()->size(), QSize(996, 472)) << "client area below the menu bar";
  EXPECT_EQ(form->font().family(), "Tahoma");
  EXPECT_EQ(form->font().pixelSize(), 11);
  for (const Caption& c : kCaptions) {
    SCOPED_TRACE(c.number);
    auto* label = form->findChild<QLabel*>(QString("StaticText%1").arg(c.number));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(label->pos(), QPoint(c.x, c.y));
    EXPECT_EQ(label->height(), 23);
    // Fitted to the text: the designed width, or a pixel or two more with a substitute font.
    EXPECT_GE(label->width(), c.width);
    EXPECT_LE(label->width(), c.width + 3);
    EXPECT_GE(label->width(), label->sizeHint().width()) << "caption clipped";
    EXPECT_EQ(label->font().family(), "Times New Roman");
    EXPECT_EQ(label->font().pixelSize(), 16);
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  }
  EXPECT_EQ(form->findChildren<QLabel*>().size(), 40);
}

TEST_F(Layout, FieldsAtStart) {
  Start();
  ShowActive();
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    auto* w = form->findChild<QWidget*>(f.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(f.x, f.y, f.width, 21));
    EXPECT_EQ(ShownText(w), QString(f.shown));
    EXPECT_EQ(w->font().family(), "Tahoma");
    EXPECT_EQ(w->font().pixelSize(), 11);
  }
  EXPECT_EQ(form->findChildren<QLineEdit*>(QRegularExpression("^MaskEdit\\d+$")).size(), 39);
  EXPECT_TRUE(form->ComboBox1->isEditable());
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox1->maxVisibleItems(), 8);
  QStringList items;
  for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
  EXPECT_EQ(items, QStringList({"G1.6", "G2.5", "G4", "G6", "G10", "G25", "G40", "G65", "G100",
                                "G160", "G250", "G400", "G650", "G1000"}));
}

TEST_F(Layout, ButtonsMenuAndTimer) {
  Start();
  struct Button {
    const char* name;
    const char* caption;
    QRect geometry;
  };
  const Button buttons[] = {{"Button1", "Зчитати", {24, 400, 75, 25}},
                            {"Button2", "Записати", {127, 400, 75, 25}},
                            {"BitBtn1", "BitBtn1", {242, 400, 75, 25}}};
  for (const Button& b : buttons) {
    auto* button = form->findChild<QPushButton*>(b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(button->geometry(), b.geometry);
  }
  EXPECT_EQ(form->Port1->title(), "Port");
  const QList<QAction*> items = form->Port1->actions();
  ASSERT_EQ(items.size(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(items[i]->text(), QString("COM%1").arg(i + 1));
    EXPECT_EQ(items[i]->objectName(), QString("COM%11").arg(i + 1));
    EXPECT_EQ(items[i]->data().toInt(), i) << "the tag tells the items apart";
    EXPECT_TRUE(items[i]->isCheckable());
    EXPECT_TRUE(items[i]->isEnabled());
  }
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->Timer1->interval(), 1000);
}

TEST_F(Layout, NoItemCheckedBeforeTheRememberedPortIsMarked) {
  WriteFile("sys.ini", "COM9");  // a name the menu does not offer
  Start();
  for (QAction* item : form->COM) {
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->font().bold());
  }
}

TEST_F(Layout, TabWalksTheStopsInOrder) {
  Start();
  ShowActive();
  ASSERT_EQ(QApplication::focusWidget(), form->MaskEdit[2])
      << "the first tab stop starts with the focus";
  for (std::size_t i = 1; i <= std::size(kTabPath); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const char* expected = kTabPath[i % std::size(kTabPath)];
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The combo box's edit field holds the focus on its behalf.
    if (focused->parentWidget() == form->ComboBox1) focused = form->ComboBox1;
    EXPECT_EQ(focused->objectName(), expected) << "stop " << i;
  }
}

TEST_F(Layout, SerialNumberBoxTakesSevenDigitsOnly) {
  Start();
  ShowActive();
  QLineEdit* box = form->MaskEdit[1];
  box->setFocus(Qt::TabFocusReason);
  box->setCursorPosition(0);
  QTest::keyClicks(box, "12a3b45678");
  EXPECT_EQ(box->text(), "1234567");
  box->setText("16777215");
  EXPECT_EQ(box->text(), "1677721") << "an eighth digit has no position";
}

TEST_F(Layout, WriteButtonDoesNothing) {
  Start();
  ShowActive();
  const QString before = form->MaskEdit[4]->text();
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_EQ(link.TxPending.load(), 0);
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_TRUE(peer.Read(1, std::chrono::milliseconds(400)).empty()) << "nothing goes to the meter";
  EXPECT_EQ(form->MaskEdit[4]->text(), before);
}

TEST_F(Layout, ReadButtonRaisesTheRequestAndStartsThePollTimer) {
  Start();
  ShowActive();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(peer.Read(8, std::chrono::seconds(2)), RequestBytes());
  EXPECT_EQ(link.RxExpected.load(), 150);
}

}  // namespace
}  // namespace gm::test
