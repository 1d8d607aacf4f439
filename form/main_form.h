#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "protocol/reply_decode.h"

// What the main window does on top of the link and the protocol, without a toolkit. A front
// end creates the controls of form/layout.h, keeps one MainForm for the window's life and
// calls these functions from its handlers; it applies what they return to its controls.
//
// Narrow strings here (PortName, SavedTexts, box texts handed in) are in the system's 8-bit
// encoding: the locale's on Linux, the ANSI code page on Windows. Converting control texts
// to and from it is the front end's part.

namespace gm {

class Recorder;

inline constexpr int kBoxCount = 39;       // MaskEdit1 to MaskEdit39
inline constexpr int kFirstMarkedBox = 4;  // MaskEdit4 to MaskEdit39 are marked when changed
inline constexpr int kNoPortItem = -1;     // no Port menu item matches the name

// The main window's own state: the link it drives, the texts the boxes showed when the
// focus last entered them, and whether the poll timer has been started.
struct MainForm {
  explicit MainForm(LinkState& link_state = GlobalLink()) : link(link_state) {}

  LinkState& link;
  // Slot n - 1 belongs to MaskEdit<n>; the slots of MaskEdit1 to MaskEdit3 stay empty.
  std::array<std::string, kBoxCount> SavedTexts;
  bool PollTimerEnabled = false;
  // The service record's recorder, when the window keeps one: every whole reply a tick
  // shows is handed to it (form/recorder.h).
  Recorder* recorder = nullptr;
};

// The Port menu item (tag 0 to 6) whose port name equals `port_name` byte for byte, or
// kNoPortItem.
int PortItemFor(const std::string& port_name);

// The window's creation (FormCreate): loads the port name from sys.ini, starts the link on
// it and returns the Port menu item to check and make the default, or kNoPortItem. A port
// that cannot be opened is reported through the message sink before this returns.
int FormStart(MainForm& form);

// A Port menu item was clicked (COM11Click): `tag` 0 to 6 selects COM1 to COM7. Sets the
// name, starts its save to sys.ini in the background (a failed save keeps the file as it
// was; the choice still holds for this run), stops and restarts the link, leaving the slow
// checks of the new port to the link thread (see LinkNotice). Before the process ends the
// front end calls FormEnd, which waits for the save. Returns the item to check and make the
// default: `tag`, or kNoPortItem for a tag outside 0 to 6, which changes nothing.
int ChoosePort(MainForm& form, int tag);

// The link told its listener (SetLinkNotice) that there is news; the front end calls this on
// the window thread. A port that the link thread's checks refused after a ChoosePort is let
// go and reported through the message sink, as a failed open is. Once the poll timer runs,
// the notice then does what a tick does (PollTick): a reply is shown as soon as the link has
// stored it, not at the next tick. Returns whether it filled `texts`, which the front end
// then sets as a tick's.
bool LinkNotice(MainForm& form, ReplyTexts& texts);

// "Зчитати" was clicked (Button1Click): raises the read request. Returns true when the
// front end must start its poll timer now (the first click); the timer then runs for the
// rest of the window's life.
bool ReadClick(MainForm& form);

// One tick of the poll timer (Timer1Timer): when a reply waits in the receive buffer, takes
// it and fills `texts`; returns whether it did. A whole reply (150 bytes of one read,
// beginning 9C A1) is handed to the form's recorder, after the texts are decoded and before
// the front end shows them; the store is written on the recorder's thread. The front end then sets
// texts[i] into the control named kReplyFields[i].control, in index order (TickTarget(i)). Texts
// are ASCII.
bool PollTick(MainForm& form, ReplyTexts& texts);
// The control that texts[i] of a tick goes to.
const char* TickTarget(std::size_t i);

// The window has closed and its message loop ended; the process is about to end. Stops the
// link first, so the port and everything claimed with it (its lock file, its flock) are
// given back at once, then waits at most kSaveWaitAtEndMs for a port choice still being
// saved. A save that cannot finish by then (another program holds sys.ini, a slow disk) is
// abandoned before it replaces anything, so sys.ini keeps the previous choice, and one line
// on stderr says so. Returns true when every choice asked for was saved (or failed as a
// save can); false when one was abandoned.
bool FormEnd(LinkState& link);
inline constexpr int kSaveWaitAtEndMs = 1000;

// Edit-change highlighting. Only MaskEdit4 to MaskEdit39 take part; for other boxes Enter
// does nothing and Exit reports kWindowText.
enum class TextColour { kWindowText, kRed };
bool TakesPartInMarking(int box);
// The focus entered box `box` from another control of the main window: remember its text.
void BoxEnter(MainForm& form, int box, std::string_view narrow_text);
// The focus left box `box` for another control of the main window: red when the text now
// differs, byte for byte, from the one remembered at Enter. The front end sets the colour
// it returns, also when the box already has it.
TextColour BoxExit(const MainForm& form, int box, std::string_view narrow_text);

}  // namespace gm
