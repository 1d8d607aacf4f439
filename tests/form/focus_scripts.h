#pragma once

// The focus scripts of the changed-text marking: one table that every front end plays
// against its real window (Qt widgets, Win32 controls) and that tests/form plays against the
// toolkit-free logic. Standard library only, so that any test program can include it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gm::focus {

// The box every script watches, and another box of the main window to click.
inline constexpr int kScriptBox = 4;  // MaskEdit4, input pulse frequency
inline constexpr int kOtherBox = 20;  // MaskEdit20, far from the script box in tab order

enum class Step {
  kClickBox,     // click the script box: the focus moves there from another control
  kClickOther,   // click kOtherBox
  kTab,          // press Tab in the focused control
  kType,         // select the script box's whole text and type `text` over it
  kAppendBlank,  // type a blank at the end of the script box's text
  kTypeAndUndo,  // type a digit at the end and delete it again
  kDecode,       // ScriptReply() lands in the receive buffer and the poll tick runs
  kClickRead,    // click "Зчитати" (Button1)
  kToViewer,     // the viewer becomes the active window
  kToMain,       // the main window becomes active again
  kMenu,         // the Port menu opens and closes without a choice
};

struct Action {
  Step step;
  const char* text = "";  // for kType
};

struct Script {
  const char* what;
  const char* start_text;  // set from code, so no Enter or Exit runs
  bool start_red;          // the box's colour before the script
  std::vector<Action> steps;
  bool red;               // the colour after the script
  const char* text = "";  // the script box's text afterwards; empty when it does not matter
};

// The reply the kDecode step delivers: the script box (input pulse frequency, bytes 17 to 20)
// reads 1000; every other value is zero.
inline std::array<std::uint8_t, 150> ScriptReply() {
  std::array<std::uint8_t, 150> reply{};
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[17] = 0xE8;
  reply[18] = 0x03;
  return reply;
}

// Whether a script moves between windows or through the menu: only a real window can play
// that, since the toolkit-free logic has no windows or menus to move through.
inline bool FrontEndOnly(const Script& script) {
  for (const Action& a : script.steps) {
    if (a.step == Step::kToViewer || a.step == Step::kToMain || a.step == Step::kMenu) return true;
  }
  return false;
}

// Before each script the focus stands on MaskEdit2 (no marking), the script box shows
// start_text and has the start colour.
inline std::vector<Script> FocusScripts() {
  using S = Step;
  return {
      {"enter and leave unchanged", "100", false, {{S::kClickBox}, {S::kTab}}, false, "100"},
      {"an unchanged visit makes a red box normal",
       "100",
       true,
       {{S::kClickBox}, {S::kTab}},
       false},
      {"100 to 200", "100", false, {{S::kClickBox}, {S::kType, "200"}, {S::kTab}}, true, "200"},
      {"entering the red box again and leaving",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kTab}, {S::kClickBox}, {S::kClickOther}},
       false,
       "200"},
      {"200 back to 100 on the second visit",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kTab}, {S::kClickBox}, {S::kType, "100"}, {S::kTab}},
       true,
       "100"},
      {"a blank added", "100", false, {{S::kClickBox}, {S::kAppendBlank}, {S::kTab}}, true},
      {"case changed", "abc", false, {{S::kClickBox}, {S::kType, "ABC"}, {S::kTab}}, true},
      {"the number written differently",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "0100"}, {S::kTab}},
       true},
      {"typed and deleted again",
       "100",
       false,
       {{S::kClickBox}, {S::kTypeAndUndo}, {S::kClickOther}},
       false,
       "100"},
      {"a decode while focused brings a new value",
       "100",
       false,
       {{S::kClickBox}, {S::kDecode}, {S::kTab}},
       true,
       "1000"},
      {"a decode while focused brings the same value",
       "1000",
       false,
       {{S::kClickBox}, {S::kDecode}, {S::kTab}},
       false,
       "1000"},
      {"a decode keeps a red box red", "100", true, {{S::kDecode}}, true, "1000"},
      {"a decode keeps a normal box normal", "100", false, {{S::kDecode}}, false, "1000"},
      {"switching windows runs neither step",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kToViewer}, {S::kToMain}},
       false,
       "200"},
      {"after switching back the visit goes on",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kToViewer}, {S::kToMain}, {S::kTab}},
       true,
       "200"},
      {"a menu runs neither step",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kMenu}},
       false,
       "200"},
      {"after a menu the visit goes on",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kMenu}, {S::kTab}},
       true,
       "200"},
      {"leaving for the read button marks, the decode keeps it red",
       "100",
       false,
       {{S::kClickBox}, {S::kType, "200"}, {S::kClickRead}, {S::kDecode}},
       true,
       "1000"},
  };
}

}  // namespace gm::focus
