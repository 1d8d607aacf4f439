// Every caption of the Qt window whole beside its field, in the fonts this setting's system
// really has: the designed ones (or their metric twins) keep the designed sizes; without
// them the captions still show whole. And the layout report another program reads.
#include "form/caption_fit.h"

#include <signal.h>

#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "form/layout.h"
#include "tests/gui/gui_fixture.h"
#include "tests/gui/setting.h"
#include "tests/support/port_holder.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

class Captions : public Windows {
 protected:
  void SetUp() override {
    if (!Setting().unavailable.empty()) GTEST_SKIP() << Setting().unavailable;
    Windows::SetUp();
  }

  QLabel* Caption(const FieldLayout& row) {
    return form->findChild<QLabel*>(QString("StaticText%1").arg(row.static_text));
  }
};

// The rightmost column of `image` with any ink on it, -1 for none: the caption draws dark
// text on a light background.
int LastInkColumn(const QImage& image) {
  for (int x = image.width() - 1; x >= 0; --x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 160) return x;
    }
  }
  return -1;
}

// Where the text of `label` ends when it is drawn with room to spare, in the label's own
// coordinates.
int TextInkEnd(const QLabel* label) {
  QLabel wide(label->text());
  wide.setFont(label->font());
  wide.setAlignment(label->alignment());
  wide.resize(label->width() * 2 + 40, label->height());
  // In the label's own pixels, however many device pixels a scaled screen gives each.
  const QImage image = wide.grab().toImage();
  return static_cast<int>(std::ceil((LastInkColumn(image) + 1) / image.devicePixelRatio()));
}

TEST_F(Captions, EveryCaptionShowsWholeBesideItsField) {
  Start();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kWindowSystemWaitMs));
  QList<QWidget*> others;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(w) != nullptr && qobject_cast<QComboBox*>(w->parent()) != nullptr)
      continue;  // the combo box's own edit field
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)) {
      others.push_back(w);
    }
  }
  ASSERT_EQ(others.size(), 40 + 40 + 3);
  for (const FieldLayout& row : kFieldLayout) {
    QLabel* label = Caption(row);
    ASSERT_NE(label, nullptr);
    SCOPED_TRACE(label->objectName().toStdString() + " \"" + row.caption + "\" in " +
                 QFontInfo(label->font()).family().toStdString() + " " +
                 std::to_string(label->font().pixelSize()) + " px");
    EXPECT_EQ(label->pos(), QPoint(row.caption_x, row.caption_y));
    EXPECT_EQ(label->height(), kCaptionHeight);
    EXPECT_LE(label->font().pixelSize(), -kCaptionFont.height);
    EXPECT_GE(label->font().pixelSize(), kCaptionFloorPx) << "still readable";
    const int ink_end = TextInkEnd(label);
    ASSERT_GT(ink_end, 0) << "the text draws";
    EXPECT_LE(ink_end, label->width()) << "text cut at the label's edge";
    for (QWidget* other : others) {
      if (other == label) continue;
      EXPECT_FALSE(label->geometry().intersects(other->geometry()))
          << "reaches under " << other->objectName().toStdString();
    }
  }
}

TEST_F(Captions, TheDesignedFontsKeepTheDesignedSizes) {
  Start();
  const QString family = QFontInfo(form->StaticText[1]->font()).family();
  if (Setting().dejavu_only) {
    // The setting really is a system that lacks the designed caption font: the substitute
    // is wider, and some captions had to take a smaller size.
    EXPECT_EQ(family, "DejaVu Serif");
    int smaller = 0;
    for (const FieldLayout& row : kFieldLayout) {
      if (Caption(row)->font().pixelSize() < -kCaptionFont.height) ++smaller;
    }
    EXPECT_GT(smaller, 0);
    return;
  }
  if (family != "Times New Roman" && family != "Liberation Serif") {
    GTEST_SKIP() << "neither Times New Roman nor its metric twin Liberation Serif "
                    "(fonts-liberation) is installed; the caption font is "
                 << family.toStdString();
  }
  for (const FieldLayout& row : kFieldLayout) {
    QLabel* label = Caption(row);
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->font().pixelSize(), -kCaptionFont.height);
    EXPECT_GE(label->width(), row.caption_width) << "the designed width";
    EXPECT_LE(label->width(), row.caption_width + 3);
  }
}

// The serif style a font's designer gave it (the OS/2 table's PANOSE classification of a
// Latin text face): 2 to 10 are kinds of serif, 11 to 13 kinds of sans serif; -1 for a
// font that is no Latin text face or has no such table.
int SerifStyleOf(const QFont& font) {
  const QByteArray os2 = QRawFont::fromFont(font).fontTable("OS/2");
  constexpr int kPanose = 32;
  if (os2.size() < kPanose + 2 || os2[kPanose] != 2) return -1;
  return static_cast<unsigned char>(os2[kPanose + 1]);
}

// Whatever fonts the system has and whatever rules it lacks: the captions in one serif
// face that writes all their letters (not a Latin font with the Cyrillic letters taken
// from another), the boxes in a sans serif.
TEST_F(Captions, CaptionsInASerifThatWritesThemWholeBoxesInASans) {
  Start();
  for (const FieldLayout& row : kFieldLayout) {
    QLabel* label = Caption(row);
    SCOPED_TRACE(label->objectName().toStdString() + " in " +
                 QFontInfo(label->font()).family().toStdString());
    const int style = SerifStyleOf(label->font());
    EXPECT_TRUE(style >= 2 && style <= 10) << "serif style " << style;
    const QRawFont face = QRawFont::fromFont(label->font());
    for (const QChar c : label->text()) {
      EXPECT_TRUE(face.supportsCharacter(c))
          << "no letter U+" << std::hex << static_cast<int>(c.unicode());
    }
  }
  for (QWidget* box :
       {static_cast<QWidget*>(form->MaskEdit[1]), static_cast<QWidget*>(form->ComboBox1)}) {
    SCOPED_TRACE(box->objectName().toStdString() + " in " +
                 QFontInfo(box->font()).family().toStdString());
    const int style = SerifStyleOf(box->font());
    EXPECT_TRUE(style >= 11 && style <= 13) << "serif style " << style;
  }
}

// The window tool's stderr, while it runs in a directory of its own with a meter on COM1.
class ToolRun {
 public:
  explicit ToolRun(bool report) {
    if (!meter_.StartMeter(GASMETER_SIM_PATH, dir_.path(), "COM1")) return;
    if (report) {
      setenv("GASMETER_LAYOUT_REPORT", "1", 1);
    } else {
      unsetenv("GASMETER_LAYOUT_REPORT");
    }
    started_ = window_.Start(GASMETER_APP_PATH, dir_.path(), {}, log_path());
    unsetenv("GASMETER_LAYOUT_REPORT");
  }
  bool started() const { return started_; }
  std::string log_path() const { return dir_.path() + "/window.log"; }
  std::string Log() const { return ReadFile(log_path()).value_or(""); }
  // Once the window has built its controls and opened its port, it holds the port's lock.
  bool WaitUntilBuilt() {
    char target[256] = {};
    if (readlink((dir_.path() + "/COM1").c_str(), target, sizeof target - 1) <= 0) return false;
    lock_ = LockFileFor(target);
    return WaitFor([&] { return ReadFile(lock_).has_value(); }, 20s);
  }
  const std::string& lock() const { return lock_; }

 private:
  TempWorkDir dir_;
  SimChild meter_;
  SimChild window_;
  bool started_ = false;
  std::string lock_;
};

struct ReportLine {
  std::string size;
  int px;
  int text_width;
  int room;
  std::string family;
};

TEST_F(Captions, TheToolReportsEachCaptionToAnotherProgram) {
  ToolRun run(true);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(
      WaitFor([&] { return run.Log().find("gasmeter: captions:") != std::string::npos; }, 20s))
      << run.Log();
  const std::regex caption_line(
      R"re(gasmeter: caption StaticText(\d+) (fits|smaller|wider) (\d+) px (\d+)/(\d+) "([^"]+)")re");
  const std::regex summary_line(R"(gasmeter: captions: (\d+) of 40 whole)");
  std::map<int, ReportLine> report;
  int whole = -1;
  std::istringstream lines(run.Log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("gasmeter: caption", 0) != 0) continue;
    std::smatch m;
    if (std::regex_match(line, m, caption_line)) {
      EXPECT_TRUE(report
                      .emplace(std::stoi(m[1]), ReportLine{m[2], std::stoi(m[3]), std::stoi(m[4]),
                                                           std::stoi(m[5]), m[6]})
                      .second)
          << "twice: " << line;
    } else if (std::regex_match(line, m, summary_line)) {
      EXPECT_EQ(whole, -1) << "a second summary";
      whole = std::stoi(m[1]);
    } else {
      ADD_FAILURE() << "not in the report's format: " << line;
    }
  }
  ASSERT_EQ(report.size(), 40u);
  EXPECT_EQ(report.begin()->first, 1);
  EXPECT_EQ(report.rbegin()->first, 40);
  EXPECT_EQ(whole, 40) << "every caption whole";

  // It tells what this window, built here in the same fonts, shows.
  Start();
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.static_text);
    const ReportLine& r = report.at(row.static_text);
    QLabel* label = Caption(row);
    EXPECT_EQ(r.px, label->font().pixelSize());
    EXPECT_EQ(r.family, QFontInfo(label->font()).family().toStdString());
    EXPECT_LE(r.text_width, label->width());
    EXPECT_EQ(r.room, row.field_x - kCaptionGap - row.caption_x);
    EXPECT_EQ(r.size, r.px == -kCaptionFont.height ? "fits" : "smaller");
  }
}

TEST_F(Captions, NothingIsReportedWithoutTheVariable) {
  ToolRun run(false);
  ASSERT_TRUE(run.started());
  if (!run.WaitUntilBuilt()) {
    if (run.lock().empty() ||
        access(run.lock().substr(0, run.lock().rfind('/')).c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable lock directory to tell when the window is built";
    }
    FAIL() << "the window did not open its port: " << run.Log();
  }
  EXPECT_EQ(run.Log().find("gasmeter: caption"), std::string::npos) << run.Log();
}

}  // namespace
}  // namespace gm::test
