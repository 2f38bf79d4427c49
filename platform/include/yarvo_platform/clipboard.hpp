#pragma once
// The system clipboard, text only: on Linux GTK's CLIPBOARD selection of the default display.
//
// GTK is single-threaded, so every clipboard operation runs on the main thread, the one that initialised GTK
// and runs its main loop. set_text is called there directly; clear_if_holds is for the other threads: it hands
// its work to the main loop and waits for the answer.
//
// A text set here is offered in GTK's text forms (UTF8_STRING, COMPOUND_TEXT, TEXT, STRING,
// text/plain;charset=utf-8, text/plain) and, beside them, with the target x-kde-passwordManagerHint whose value
// is "secret", which tells clipboard histories not to record it. It is never marked storable, so no clipboard
// manager is handed a copy to keep when the program ends: the text leaves the clipboard with the program.

#include <expected>
#include <string>
#include <string_view>

namespace yarvo_platform::clipboard {

// The target that asks clipboard histories to skip an offer, and its value.
inline constexpr const char* password_hint_target = "x-kde-passwordManagerHint";
inline constexpr const char* password_hint_value = "secret";

// Main thread only. Replaces the clipboard's content by `utf8`. Refused (the clipboard unchanged) when there is
// no display, when the text is not UTF-8 or holds a NUL byte (the clipboard's text forms end at the first
// NUL, so such a text cannot be offered whole), or when the selection cannot be taken.
[[nodiscard]] std::expected<void, std::string> set_text(std::string_view utf8);

enum class Check {
  Cleared,      // the clipboard held exactly the expected text and now holds the empty text
  Differs,      // it holds another text; left alone
  Unreadable,   // no text could be read (nothing on the clipboard, no text form, no display, an owner that did
                // not answer, or a clipboard that kept changing while it was read); left alone
  ClearFailed,  // it held the expected text, but the empty text could not be set
};

// From any thread but the main one (called on the main thread it would wait for ever). Asks the main loop to
// read the clipboard's text and, when it equals `expected` byte for byte, to replace it by the empty text in
// the turn of the loop in which the text was read; waits until that is done. The read never runs a nested main loop, so
// other events are not handled inside it. While this program holds the clipboard its own text is compared at once; a
// text held by another program is read from it, and read again from the start (a few times at most) when the clipboard
// changed owner while the text was on its way, so a copy made during the read is not overwritten. It waits as long as
// the main loop does not run.
[[nodiscard]] Check clear_if_holds(std::string_view expected);

}  // namespace yarvo_platform::clipboard
