// The Qt window built from the layout tables: every control where the table puts it, with
// its caption or initial text unclipped in the fonts the layout asks for.
#include "form/layout.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "protocol/reply_fields.h"
#include "tests/form/serial_mask_cases.h"
#include "tests/gui/gui_fixture.h"

namespace gm::test {
namespace {

using Layout = Windows;

// displayText() keeps the blanks of an input mask, which text() would drop. The widget has to be a
// combo box or a line edit, as the second cast is used unchecked.
QString ShownText(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  return qobject_cast<QLineEdit*>(w)->displayText();
}

// The layout tables give font heights as negative numbers, meaning pixels of character height: -13
// stands for 13 pixels.
int PixelHeight(const FontSpec& spec) {
  return -spec.height;
}

TEST_F(Layout, WindowAndCaptions) {
  Start();
  ShowActive();
  EXPECT_EQ(form->windowTitle(), kMainCaption);
  // The central widget is measured, not the window, whose size also takes in the menu bar.
  EXPECT_EQ(form->centralWidget()->size(), QSize(kClientWidth, kClientHeight))
      << "client area below the menu bar, at the designed size";
  EXPECT_EQ(form->font().family(), kWindowFont.name);
  EXPECT_EQ(form->font().pixelSize(), PixelHeight(kWindowFont));
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.static_text);
    auto* label = form->findChild<QLabel*>(QString("StaticText%1").arg(row.static_text));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(row.caption));
    EXPECT_EQ(label->pos(), QPoint(row.caption_x, row.caption_y));
    EXPECT_EQ(label->height(), kCaptionHeight);
    // sizeHint() is the width the text needs in the font really used, so this holds whatever font
    // was substituted.
    EXPECT_GE(label->width(), label->sizeHint().width()) << "caption clipped";
    EXPECT_EQ(label->font().family(), kCaptionFont.name);
    // font().family() only repeats the name asked for; QFontInfo tells which face was found. The
    // width bounds below make sense only for the designed face or its twin.
    const QString real = QFontInfo(label->font()).family();
    if (real == kCaptionFont.name || real == "Liberation Serif") {
      // Fitted to the text: the designed width, or a pixel or two more with the metric
      // twin. (Other fonts: gui_setting_tests.)
      EXPECT_GE(label->width(), row.caption_width);
      EXPECT_LE(label->width(), row.caption_width + 3) << "the caption font is too wide";
      EXPECT_EQ(label->font().pixelSize(), PixelHeight(kCaptionFont));
    }
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  }
  // One caption for each of the 39 edit boxes and one for the combo box; an extra label fails here
  // though the loop would not notice it.
  EXPECT_EQ(form->findChildren<QLabel*>().size(), 40);
}

TEST_F(Layout, FontsAreTheDesignedOnesOrMetricTwins) {
  Start();
  // Tahoma itself (Wine's, loaded by the tool where the system has none), not a wider
  // fallback; Times New Roman through fontconfig's metric-compatible alias.
  EXPECT_EQ(QFontInfo(form->font()).family(), "Tahoma");
  const QString serif = QFontInfo(form->StaticText[1]->font()).family();
  EXPECT_TRUE(serif == "Times New Roman" || serif == "Liberation Serif") << serif.toStdString();
}

TEST_F(Layout, FieldsAtStart) {
  Start();
  ShowActive();
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    auto* w = form->findChild<QWidget*>(row.field);
    ASSERT_NE(w, nullptr);
    // Position and size are compared together, in the coordinates of the field's parent.
    EXPECT_EQ(w->geometry(), QRect(row.field_x, row.field_y, row.field_width, kFieldHeight));
    EXPECT_EQ(ShownText(w), QString(row.initial_text));
    EXPECT_EQ(w->font().family(), kWindowFont.name);
    EXPECT_EQ(w->font().pixelSize(), PixelHeight(kWindowFont));
    // The widest text a tick can set fits without scrolling.
    EXPECT_LT(w->fontMetrics().horizontalAdvance("-2147483648"), row.field_width - 8);
  }
  // The name pattern keeps out the combo box's inner edit field, which is a QLineEdit too.
  EXPECT_EQ(form->findChildren<QLineEdit*>(QRegularExpression("^MaskEdit\\d+$")).size(), 39);
  EXPECT_TRUE(form->ComboBox1->isEditable());
  // Index -1 means that no list entry is selected, whatever the edit field shows.
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox1->maxVisibleItems(), kComboVisibleItems);
  // The count is asserted first because the loop below indexes kSizeClasses by the combo box's own
  // count.
  ASSERT_EQ(form->ComboBox1->count(), static_cast<int>(kSizeClasses.size()));
  for (int i = 0; i < form->ComboBox1->count(); ++i)
    EXPECT_EQ(form->ComboBox1->itemText(i), kSizeClasses[static_cast<std::size_t>(i)]);
}

TEST_F(Layout, ButtonsMenuAndTimer) {
  Start();
  for (const ButtonLayout& b : kButtonLayout) {
    auto* button = form->findChild<QPushButton*>(b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(button->geometry(), QRect(b.x, b.y, b.width, b.height));
    // The 8 pixels are room for the button's edges: a caption 60 pixels wide needs a button of at
    // least 68.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, b.width)
        << b.name << ": caption clipped";
  }
  EXPECT_EQ(form->Port1->title(), kPortMenuCaption);
  const QList<QAction*> items = form->Port1->actions();
  ASSERT_EQ(items.size(), static_cast<int>(kPortItems.size()));
  for (const PortItemLayout& port : kPortItems) {
    // A port's tag is also its position in the menu, so the tags have to stay within 0 and size -
    // 1, in menu order.
    QAction* item = items[port.tag];
    EXPECT_EQ(item->text(), port.caption);
    EXPECT_EQ(item->objectName(), port.name);
    EXPECT_EQ(item->data().toInt(), port.tag) << "the tag tells the items apart";
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(item->isEnabled());
  }
  // The interval is set from the start, but the timer rests until the read button starts it.
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->Timer1->interval(), kPollIntervalMs);
}

TEST_F(Layout, NoItemCheckedBeforeTheRememberedPortIsMarked) {
  // The file has to be there before Start(), since creating the main window opens the remembered
  // port.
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
  // The loop runs one step past the last stop to check the way round: at i == size the remainder
  // is 0, so the first stop is expected again.
  for (std::size_t i = 1; i <= kTabPath.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const char* expected = kTabPath[i % kTabPath.size()];
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The combo box's edit field holds the focus on its behalf.
    if (focused->parentWidget() == form->ComboBox1) focused = form->ComboBox1;
    EXPECT_EQ(focused->objectName(), expected) << "stop " << i;
  }
}

// The shared table of the seven-digit mask, played through the window's real MaskEdit1: its
// text as shown (blanks included) and its selection after each case.
TEST_F(Layout, SerialNumberBoxFollowsTheMaskTable) {
  // One box serves all cases. Each case sets its own text and selection first, so nothing carries
  // over from the case before.
  Start();
  ShowActive();
  QLineEdit* box = form->MaskEdit[1];
  box->setFocus(Qt::TabFocusReason);
  for (const serial_mask::Case& c : serial_mask::kCases) {
    SCOPED_TRACE(c.what);
    box->setText(QString::fromUtf8(c.text));
    // A case whose starting text the mask does not show unchanged would test something else, so
    // the test stops there.
    ASSERT_EQ(box->displayText(), QString::fromUtf8(c.text));
    // The table gives start and end, setSelection() takes start and length: 2 to 5 becomes a
    // length of 3. Equal ends select nothing and just place the cursor.
    box->setSelection(c.selection_start, c.selection_end - c.selection_start);
    const QString input = QString::fromUtf8(c.input);
    switch (c.action) {
      case serial_mask::Action::kType:
        for (const QChar ch : input) {
          if (ch.unicode() < 0x80) {
            QTest::keyClick(box, ch.toLatin1());
          } else {
            // No key on a Latin keyboard: the key event carries the character alone.
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
          }
        }
        break;
      case serial_mask::Action::kBackspace:
        QTest::keyClick(box, Qt::Key_Backspace);
        break;
      case serial_mask::Action::kDelete:
        QTest::keyClick(box, Qt::Key_Delete);
        break;
      case serial_mask::Action::kPaste:
        // The clipboard is filled first, so that Ctrl+V takes the same way as a user's paste.
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        break;
      case serial_mask::Action::kSetText:
        box->setText(input);
        break;
    }
    EXPECT_EQ(box->displayText().toStdString(), c.after.text);
    // A negative start in the table means that the case leaves the selection unchecked.
    if (c.after.selection_start >= 0) {
      // Without a selection selectionStart() gives -1, so the cursor position stands for both
      // ends: a cursor at 3 is compared as 3 to 3.
      const int start = box->hasSelectedText() ? box->selectionStart() : box->cursorPosition();
      const int end = box->hasSelectedText() ? box->selectionEnd() : box->cursorPosition();
      EXPECT_EQ(start, c.after.selection_start);
      EXPECT_EQ(end, c.after.selection_end);
    }
  }
}

TEST_F(Layout, WriteButtonDoesNothing) {
  Start();
  ShowActive();
  const QString before = form->MaskEdit[4]->text();
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_EQ(link.TxPending.load(), 0);
  EXPECT_FALSE(form->Timer1->isActive());
  // Silence can only be shown by waiting, so this read takes its full 400 ms whenever the test
  // passes.
  EXPECT_TRUE(peer.Read(1, std::chrono::milliseconds(400)).empty()) << "nothing goes to the meter";
  EXPECT_EQ(form->MaskEdit[4]->text(), before);
}

TEST_F(Layout, ReadButtonRaisesTheRequestAndStartsThePollTimer) {
  Start();
  ShowActive();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(form->Timer1->isActive());
  // The wait for the 8 request bytes comes before the look at RxExpected, so the length is read
  // when the request has already gone out.
  EXPECT_EQ(peer.Read(8, std::chrono::seconds(2)), RequestBytes());
  EXPECT_EQ(link.RxExpected.load(), 150);
}

}  // namespace
}  // namespace gm::test
