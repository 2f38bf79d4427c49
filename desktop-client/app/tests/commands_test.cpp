// The window's commands with the program's own key-derivation costs: the entry list they leave behind, against
// the reference server and the real Secret Service.
#include <gtest/gtest.h>

#include "commands.hpp"
#include "state.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "yarvo_testing/secret_service.hpp"
#include "yarvo_testing/temp_folder.hpp"

namespace {

using namespace yarvo_client_app;
using namespace yarvo_testing;

constexpr const char* kSecret = "Ель-шишка-7-Коридор";

class Commands : public Organisation {
 protected:
  yarvo_testing::TempFolder temp{"yarvo-commands"};
  // dir is declared after temp, so the folder exists before its path is read; swapping the two
  // members would read an unbuilt object.
  const std::filesystem::path dir = temp.path();
};

TEST_F(Commands, UnlockKeepsTheListThroughAFailedUnlockAndLockDropsIt) {
  const std::string login = "ivan";
  ASSERT_TRUE(flow::create_user(admin, login, "employee", "account-pw"));
  // The state's root sits inside this test's fresh folder, so no enrollment from another run can
  // make is_enrolled start out "true".
  AppState state{dir / "ru.zelv.yarvo.client"};
  EXPECT_EQ(commands::is_enrolled(state).value(), "false");
  ASSERT_EQ(commands::enroll(state, server.url(), login, "account-pw", kSecret), commands::Answer("null"));
  EXPECT_EQ(commands::is_enrolled(state).value(), "true");
  EXPECT_FALSE(state.entries.with([](EntryList& l) { return l.has_value(); }));  // enrollment does not unlock

  auto pub = flow::user_pub(admin, login);
  ASSERT_TRUE(pub);
  // The login holds a quote, so the answer must escape it: i"v comes back in the list as "i\"v".
  auto created = flow::create_item(admin, "t", bytes(R"({"service":"git","login":"i\"v","password":"p"})"),
                                   std::span(&*pub, 1));
  ASSERT_TRUE(created);
  const std::int64_t id = *created;
  // Unlock only after the item is issued to the published key, so the listed entries include it.
  auto answer = commands::unlock(state, kSecret);
  ASSERT_TRUE(answer) << answer.error();
  const std::string list = R"([{"item_id":)" + std::to_string(id) +
                           R"(,"service":"git","login":"i\"v","password":"p"}])";
  EXPECT_EQ(*answer, list);
  const std::vector<EntryView> views{{id, "git", "i\"v", "p"}};
  // Copies the held list out under the state's own access, for comparing after each step.
  auto held = [&] { return state.entries.with([](EntryList& l) { return l; }); };
  EXPECT_EQ(held(), views);

  // A wrong secret is refused with its message, and the list from the earlier unlock stays held.
  EXPECT_EQ(commands::unlock(state, "Не-тот-секрет-42"), std::unexpected(std::string("Неверный мастер-секрет.")));
  EXPECT_EQ(held(), views);
  EXPECT_EQ(commands::lock(state), commands::Answer("null"));
  // Locking leaves no list at all (nullopt), which is not the same as an empty list.
  EXPECT_EQ(held(), std::nullopt);
}

}  // namespace
