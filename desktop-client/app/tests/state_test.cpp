// The shared state: lock, and the damaged lock that stops the program.
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands.hpp"
#include "session.hpp"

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

TEST(Commands, StrengthAndEnrollmentCheckAnswerInTheirJsonForms) {
  EXPECT_EQ(commands::secret_strength("").value(), R"({"level":1,"text":"слишком слабый"})");
  EXPECT_EQ(commands::secret_strength("correct horse battery staple zebra").value(), R"({"level":4,"text":"надёжный"})");
  EXPECT_EQ(commands::is_enrolled(AppState{"/nowhere"}).value(), "false");
}

}  // namespace
