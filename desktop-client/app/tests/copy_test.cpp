// copy_password and the clearing of the clipboard, on the clipboard of a private X display, seen by another
// X client (xclip). The test's main thread is the GTK main thread: it keeps the main loop going while it waits,
// because the clearing threads need it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "state.hpp"
#include "window_harness.hpp"
#include "yarvo_platform/clipboard.hpp"

namespace {

using namespace yarvo_client_app;
using namespace yarvo_testing;
using Clock = std::chrono::steady_clock;
using namespace std::string_view_literals;

// The clipboard as another program reads it, in one target.
std::string clipboard(const std::string& target = "UTF8_STRING") {
  return run_tool("xclip -o -selection clipboard -t " + target);
}

std::string quoted(const std::string& text) {
  gchar* q = g_shell_quote(text.c_str());
  std::string out = q;
  g_free(q);
  return out;
}

// Another program (xclip) copies `text` as `target`; returns once the clipboard offers it.
void copy_elsewhere(const std::string& text, const std::string& target = "UTF8_STRING") {
  run_tool("sh -c " + quoted("printf %s " + quoted(text) + " | xclip -i -selection clipboard -t " + target));
  ASSERT_TRUE(pump_until([&] { return clipboard(target) == text; }, 20s)) << text;
}

// Runs a clearing thread's body at once on a thread of its own and waits for it to end.
void clear_now(const std::string& password) {
  std::atomic<bool> done = false;
  std::thread thread([&] {
    clear_clipboard_later(password, 0ms);
    done = true;
  });
  const bool ended = pump_until([&] { return done.load(); }, 60s);
  if (ended) thread.join();
  else thread.detach();
  ASSERT_TRUE(ended) << "the clearing thread did not end";
}

class Copy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  AppState state{"/nowhere"};
  void unlocked(std::vector<EntryView> list) {
    state.entries.with([&](EntryList& entries) { entries = std::move(list); });
  }
};

TEST_F(Copy, CopiesTheFirstEntryWithTheIdOffersTheHintAndClearsAfterTheDelay) {
  unlocked({{9, "вики", "ivan", "не тот"}, {7, "почта", "ivan", "пароль «первый» 1"}, {7, "почта", "ivan", "второй"}});
  const auto copied = Clock::now();
  EXPECT_EQ(commands::copy_password(state, 7, 2s), "null");
  EXPECT_EQ(clipboard(), "пароль «первый» 1");
  EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "пароль «первый» 1");
  const std::string targets = clipboard("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-kde-passwordManagerHint\n"), std::string::npos) << targets;
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");

  ASSERT_TRUE(pump_until([&] { return clipboard().empty(); }, 60s));
  EXPECT_GE(Clock::now() - copied, 2s);
  // Replaced by the empty text, not merely given up.
  EXPECT_NE(clipboard("TARGETS").find("UTF8_STRING\n"), std::string::npos);
}

TEST_F(Copy, ASecondCopyIsLeftByTheFirstThreadAndClearedByItsOwn) {
  unlocked({{1, "почта", "ivan", "пароль-А"}, {2, "вики", "ivan", "пароль-Б"}});
  const auto copied = Clock::now();
  EXPECT_EQ(commands::copy_password(state, 1, 300ms), "null");
  EXPECT_EQ(commands::copy_password(state, 2, 2500ms), "null");
  EXPECT_EQ(commands::lock(state), "null");  // locking cancels nothing
  pump_for(1200ms);                          // the first thread has found B by now
  EXPECT_EQ(clipboard(), "пароль-Б");
  ASSERT_TRUE(pump_until([&] { return clipboard().empty(); }, 60s));
  EXPECT_GE(Clock::now() - copied, 2500ms);
}

TEST_F(Copy, RefusesWithoutTouchingTheClipboard) {
  copy_elsewhere("текст пользователя");
  EXPECT_EQ(commands::copy_password(state, 7), std::unexpected("Сначала разблокируйте."));
  unlocked({});
  EXPECT_EQ(commands::copy_password(state, 7), std::unexpected("Запись не найдена."));
  unlocked({{7, "почта", "ivan", "пароль"}, {-7, "вики", "ivan", std::string("до\0после"sv)}});
  EXPECT_EQ(commands::copy_password(state, 8), std::unexpected("Запись не найдена."));
  // The clipboard's text forms end at a NUL byte, so such a password cannot be put there whole.
  EXPECT_EQ(commands::copy_password(state, -7), std::unexpected("Не удалось скопировать."));
  EXPECT_EQ(clipboard(), "текст пользователя");
}

TEST_F(Copy, ClearsOnlyExactlyItsOwnPassword) {
  struct Case {
    const char* what;
    std::string ours;       // the program's own copy
    std::string elsewhere;  // then copied by another program ("" for none)
    std::string target;
    std::string password;  // the clearing thread's
    std::string after;     // the clipboard in `target` once the thread has ended
  } cases[] = {
      {"its own copy", "пароль-1", "", "UTF8_STRING", "пароль-1", ""},
      {"its own copy with a blank more", "пароль-2 ", "", "UTF8_STRING", "пароль-2", "пароль-2 "},
      {"its own copy, empty", "", "", "UTF8_STRING", "пароль-3", ""},
      {"copied meanwhile by another program", "пароль-4", "другой текст", "UTF8_STRING", "пароль-4", "другой текст"},
      {"the same text copied by another program", "пароль-5", "пароль-5", "UTF8_STRING", "пароль-5", ""},
      {"another program's text in other case", "пароль-6", "Пароль-6", "UTF8_STRING", "пароль-6", "Пароль-6"},
      {"another program's longer text", "пароль-7", "пароль-7-и-ещё", "UTF8_STRING", "пароль-7", "пароль-7-и-ещё"},
      {"no text form", "PNG-8", "PNG-8", "image/png", "PNG-8", "PNG-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(yarvo_platform::clipboard::set_text(c.ours).has_value());
    if (!c.elsewhere.empty()) copy_elsewhere(c.elsewhere, c.target);
    clear_now(c.password);
    EXPECT_EQ(clipboard(c.target), c.after);
    if (c.target != "UTF8_STRING") {
      EXPECT_EQ(clipboard("TARGETS").find("UTF8_STRING"), std::string::npos);
    }
  }
}

// The program ends with std::exit(0) once its main loop has stopped; clearing threads that still sleep or that
// wait for the main loop's answer must not disturb that.
TEST_F(Copy, TheProgramEndsCleanlyWhileClearingThreadsSleepOrWait) {
  EXPECT_EXIT(
      {
        unlocked({{1, "почта", "ivan", "пароль-сон"}, {2, "вики", "ivan", "пароль-ждёт"}});
        if (commands::copy_password(state, 1) != "null") std::_Exit(2);
        if (commands::copy_password(state, 2, 0ms) != "null") std::_Exit(3);
        std::this_thread::sleep_for(300ms);  // the second thread has handed its check to the main loop and waits
        // The window closes: the main loop stops before it reaches that check, and the program exits as it does.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer) {
              gtk_main_quit();
              return gboolean{G_SOURCE_REMOVE};
            },
            nullptr, nullptr);
        gtk_main();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Copy, AClearingThreadThatCannotStartStopsTheProgram) {
  EXPECT_EXIT(
      {
        unlocked({{1, "почта", "ivan", "пароль"}});
        // Every later thread asks for a stack larger than the address space.
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        (void)commands::copy_password(state, 1);
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(101), "^failed to spawn thread: .+\n$");
}

}  // namespace
