// The shared state: lock, and the damaged lock that stops the program; a command body that fails on its worker
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "commands.hpp"
#include "state.hpp"
#include "window_harness.hpp"

namespace {

using namespace yarvo_client_app;

TEST(AppState, StartsLockedAndLockDropsTheList) {
  AppState state{"/nowhere"};
  EXPECT_FALSE(state.entries.with([](EntryList& list) { return list.has_value(); }));
  state.entries.with([](EntryList& list) { list = std::vector<EntryView>{{1, "почта", "ivan", "секрет"}}; });
  for (int i = 0; i < 2; ++i) {
    auto answer = commands::lock(state);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "null");
    EXPECT_FALSE(state.entries.with([](EntryList& list) { return list.has_value(); }));
  }
}

TEST(AppStateDeathTest, ALockDamagedByAFailedHolderStopsTheNextCommand) {
  AppState state{"/nowhere"};
  EXPECT_THROW(state.entries.with([](EntryList&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  EXPECT_EXIT(commands::lock(state), testing::ExitedWithCode(101), "lock is poisoned");
}

// A call whose answer goes into `envelope`.
struct Call {
  std::shared_ptr<yarvo_shell::Responder> responder;
  yarvo_shell::Invoke invoke;
  Call(std::string name, std::string& envelope)
      : responder(std::make_shared<yarvo_shell::Responder>([&envelope](std::string a) { envelope = std::move(a); },
                                                           name)),
        invoke{std::move(name), nlohmann::json::object(), *responder, nullptr, responder} {}
};

// An exception that leaves a command body on its worker thread stops the program as its other stops do; a body
// that returns is answered from the main loop.
TEST(AnswerLaterDeathTest, ABodyThatThrowsStopsTheProgramAndOneThatReturnsIsAnswered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string envelope;
  EXPECT_EXIT(
      {
        Call call("enroll", envelope);
        answer_later(call.invoke, []() -> commands::Answer { throw std::bad_alloc(); });
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      testing::ExitedWithCode(101), "^a command failed on its worker thread: enroll\n$");

  {
    Call call("unlock", envelope);
    answer_later(call.invoke, [] { return commands::Answer("[]"); });
  }
  EXPECT_TRUE(yarvo_testing::pump_until([&] { return !envelope.empty(); }));
  EXPECT_EQ(envelope, "[0,[]]");
}

TEST(Commands, StrengthAndEnrollmentCheckAnswerInTheirJsonForms) {
  EXPECT_EQ(commands::secret_strength("").value(), R"({"level":1,"text":"слишком слабый"})");
  EXPECT_EQ(commands::secret_strength("correct horse battery staple zebra").value(),
            R"({"level":4,"text":"надёжный"})");
  EXPECT_EQ(commands::is_enrolled(AppState{"/nowhere"}).value(), "false");
}

}  // namespace
