// The changed-text marking without a window: the shared focus scripts played against the
// logic, each box's own slot, the boxes that take no part, and the byte comparison.
#include <cstring>
#include <map>

#include "form/layout.h"
#include "tests/form/focus_scripts.h"
#include "tests/form/form_fixture.h"

namespace gm::test {
namespace {

int BoxNumber(const std::string& control) {
  return control.rfind("MaskEdit", 0) == 0 ? std::stoi(control.substr(8)) : 0;
}

// The main window reduced to what the marking sees: which control has the focus and what
// each box shows. A front end runs Enter and Exit only for focus moves between its own
// controls, so switching windows and menus are no moves here.
class ModelWindow {
 public:
  explicit ModelWindow(MainForm& form) : form_(form) {}

  void MoveFocus(const std::string& to) {
    if (to == focus_) return;
    const int from = BoxNumber(focus_);
    if (TakesPartInMarking(from)) colour_[from] = BoxExit(form_, from, text_[from]);
    focus_ = to;
    const int box = BoxNumber(to);
    if (TakesPartInMarking(box)) BoxEnter(form_, box, text_[box]);
  }
  void Tab() {
    for (std::size_t i = 0; i < kTabPath.size(); ++i) {
      if (focus_ == kTabPath[i]) return MoveFocus(kTabPath[(i + 1) % kTabPath.size()]);
    }
  }
  void Decode(LinkState& link) {
    StoreRx(link, focus::ScriptReply());
    ReplyTexts texts;
    if (!PollTick(form_, texts)) return;
    for (std::size_t i = 0; i < texts.size(); ++i) text_[BoxNumber(TickTarget(i))] = texts[i];
  }

  std::string& text(int box) { return text_[box]; }
  TextColour& colour(int box) { return colour_[box]; }
  const std::string& focus() const { return focus_; }

 private:
  MainForm& form_;
  std::string focus_ = "MaskEdit2";
  std::map<int, std::string> text_;
  std::map<int, TextColour> colour_;
};

TEST(Highlight, FocusScripts) {
  using focus::Step;
  for (const focus::Script& s : focus::FocusScripts()) {
    // Played by the front ends' own tests, against their real windows and menus.
    if (focus::FrontEndOnly(s)) continue;
    SCOPED_TRACE(s.what);
    LinkState link;
    MainForm form(link);
    ModelWindow window(form);
    const int box = focus::kScriptBox;
    window.text(box) = s.start_text;
    window.colour(box) = s.start_red ? TextColour::kRed : TextColour::kWindowText;
    for (const focus::Action& a : s.steps) {
      switch (a.step) {
        case Step::kClickBox:
          window.MoveFocus("MaskEdit" + std::to_string(box));
          break;
        case Step::kClickOther:
          window.MoveFocus("MaskEdit" + std::to_string(focus::kOtherBox));
          break;
        case Step::kTab:
          window.Tab();
          break;
        case Step::kType:
          window.text(box) = a.text;
          break;
        case Step::kAppendBlank:
          window.text(box) += ' ';
          break;
        case Step::kTypeAndUndo:
          window.text(box) += '5';
          window.text(box).pop_back();
          break;
        case Step::kDecode:
          window.Decode(link);
          break;
        case Step::kClickRead:
          window.MoveFocus("Button1");
          (void)ReadClick(form);
          break;
        case Step::kToViewer:
        case Step::kToMain:
        case Step::kMenu:
          ADD_FAILURE() << "a front-end-only step in a script played here";
          break;
      }
    }
    EXPECT_EQ(window.colour(box), s.red ? TextColour::kRed : TextColour::kWindowText);
    if (*s.text != '\0') {
      EXPECT_EQ(window.text(box), s.text);
    }
  }
}

TEST(Highlight, EveryMarkedBoxUsesItsOwnSlot) {
  MainForm form;
  for (int n = kFirstMarkedBox; n <= kBoxCount; ++n) BoxEnter(form, n, std::to_string(n));
  for (int n = kFirstMarkedBox; n <= kBoxCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(form.SavedTexts[static_cast<std::size_t>(n - 1)], std::to_string(n));
    EXPECT_EQ(BoxExit(form, n, std::to_string(n)), TextColour::kWindowText);
    EXPECT_EQ(BoxExit(form, n, std::to_string(n + 1)), TextColour::kRed);
  }
}

TEST(Highlight, OnlyBoxesFourToThirtyNineTakePart) {
  for (int n = -1; n <= 41; ++n) EXPECT_EQ(TakesPartInMarking(n), n >= 4 && n <= 39) << n;
  MainForm form;
  for (int n = 1; n <= 3; ++n) {
    BoxEnter(form, n, "1234");
    EXPECT_TRUE(form.SavedTexts[static_cast<std::size_t>(n - 1)].empty());
    EXPECT_EQ(BoxExit(form, n, "changed"), TextColour::kWindowText);
  }
  BoxEnter(form, 40, "x");  // no such box: nothing is written anywhere
  BoxEnter(form, 0, "x");
  for (const std::string& slot : form.SavedTexts) EXPECT_TRUE(slot.empty());
}

TEST(Highlight, TextsCompareAsBytes) {
  struct Case {
    std::string_view saved, now;
    bool red;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", "", false},
      {"", " ", true},
      {"5", " 5", true},
      {"100", "0100", true},
      {"abc", "ABC", true},
      {"5", "5\0"sv, true},        // a zero byte is a byte like any other
      {"\xC3\xA9", "\xE9", true},  // the same letter in two encodings
      {"\xFF\xFE", "\xFF\xFE", false},
      {"12345678901234567890", "12345678901234567890", false},
  };
  MainForm form;
  for (const Case& c : cases) {
    BoxEnter(form, 7, c.saved);
    EXPECT_EQ(BoxExit(form, 7, c.now), c.red ? TextColour::kRed : TextColour::kWindowText)
        << "'" << c.saved << "' then '" << c.now << "'";
    EXPECT_EQ(form.SavedTexts[6], c.saved) << "the exit keeps the slot";
  }
}

}  // namespace
}  // namespace gm::test
