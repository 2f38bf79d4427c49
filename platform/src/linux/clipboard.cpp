#include "yarvo_platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <climits>
#include <future>
#include <string>

namespace yarvo_platform::clipboard {
namespace {

// Everything below runs on the main thread only.

enum TargetInfo : guint { kText = 1, kHint = 2 };

// What this program offers while it holds the clipboard; GTK owns it from a successful set until release().
struct Offer {
  std::string text;
};

Offer* current_offer = nullptr;   // the offer GTK still serves, or null once another owner took the clipboard
unsigned long owner_changes = 0;  // owner changes of the clipboard seen so far
GtkClipboard* watched = nullptr;  // the clipboard whose owner changes are counted

void count_owner_change(GtkClipboard*, GdkEvent*, gpointer) { ++owner_changes; }

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard != nullptr && watched != clipboard) {
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(count_owner_change), nullptr);
    watched = clipboard;
  }
  return clipboard;
}

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* offer = static_cast<const Offer*>(owner);
  if (info == kHint) {
    const std::string_view hint = password_hint_value;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(hint.data()),
                           static_cast<gint>(hint.size()));
  } else {
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  }
}

void release(GtkClipboard*, gpointer owner) {
  auto* offer = static_cast<Offer*>(owner);
  if (current_offer == offer) current_offer = nullptr;
  delete offer;
}

// One compare-and-clear handed to the main loop by another thread.
struct Pending {
  std::string expected;
  std::promise<Check> answer;
  unsigned long changes_before_read = 0;
  int reads = 0;
};

constexpr int kMaxReads = 4;

void check(Pending* pending);

void finish(Pending* pending, Check outcome) {
  pending->answer.set_value(outcome);
  delete pending;
}

void compare_and_clear(Pending* pending, std::string_view held) {
  if (held != pending->expected) return finish(pending, Check::Differs);
  finish(pending, set_text("") ? Check::Cleared : Check::ClearFailed);
}

void text_read(GtkClipboard*, const gchar* text, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Another owner took the clipboard while its text was on the way: what was read may be gone already.
  if (owner_changes != pending->changes_before_read) {
    if (pending->reads < kMaxReads) return check(pending);
    return finish(pending, Check::Unreadable);
  }
  if (text == nullptr) return finish(pending, Check::Unreadable);
  compare_and_clear(pending, text);
}

// While this program's own offer is the one the X server names as the owner, its text is compared directly,
// with nothing in between; otherwise the owner is asked for its text and the answer comes through text_read.
void check(Pending* pending) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return finish(pending, Check::Unreadable);
  if (current_offer != nullptr &&
      gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard), GDK_SELECTION_CLIPBOARD) != nullptr)
    return compare_and_clear(pending, current_offer->text);
  pending->changes_before_read = owner_changes;
  ++pending->reads;
  gtk_clipboard_request_text(clipboard, text_read, pending);
}

gboolean check_on_main_loop(gpointer data) {
  check(static_cast<Pending*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<void, std::string> set_text(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT_MAX) ||
      !g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
    return std::unexpected("the text is not UTF-8 without NUL bytes");
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return std::unexpected("no display");

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(password_hint_target), 0, kHint);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* offer = new Offer{std::string(utf8)};
  const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, release,
                                                 offer);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete offer;
    return std::unexpected("the clipboard could not be taken");
  }
  current_offer = offer;
  return {};
}

Check clear_if_holds(std::string_view expected) {
  auto* pending = new Pending{std::string(expected), {}, 0, 0};
  std::future<Check> answer = pending->answer.get_future();
  // An idle source of the default context always runs on the thread that iterates it, the main thread
  // (g_main_context_invoke would run the work right here when the main loop is between iterations).
  g_idle_add(check_on_main_loop, pending);
  return answer.get();
}

}  // namespace yarvo_platform::clipboard
