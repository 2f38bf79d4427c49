// The reference server as the local demo starts it: a child process that
// prints its address and the demo accounts, and issues sample entries to the
// employee once the employee enrolls.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "yarvo_testing/flow_fixture.hpp"

// Starts the reference server with --demo as a child whose standard output is piped back, reads
// its address line and four key=value demo lines, then checks the demo: the employee logs in,
// enrolls a device and sees exactly three entries, and the admin logs in. It ends the child with
// SIGTERM and expects exit status 0. environ passes this process's environment to the child.
extern char** environ;

namespace yarvo_client {
namespace {

using namespace yarvo_testing;

TEST(ReferenceServerProgram, ServesADemoOrganisationUntilTerminated) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = YARVO_REFERENCE_SERVER;
  char demo[] = "--demo";
  char* argv[] = {program, demo, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent keeps only the read end, so the pipe reaches end of file once the child closes its
  // output.
  close(out[1]);

  FILE* lines = fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  char buffer[512];
  ASSERT_NE(fgets(buffer, sizeof buffer, lines), nullptr);
  std::string url(buffer);
  // Drops the trailing newline, which assumes the address fits in the 512-byte buffer.
  url.pop_back();
  std::map<std::string, std::string> demo_values;
  for (int i = 0; i < 4 && fgets(buffer, sizeof buffer, lines) != nullptr; ++i) {
    // A line without '=' gives npos, so its key and its value are both the whole line.
    std::string line(buffer, std::strlen(buffer) - 1);
    const auto eq = line.find('=');
    demo_values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  fclose(lines);
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(demo_values["login"], "employee");
  EXPECT_EQ(demo_values["password"].size(), 24u);

  {
    // This scope ends before SIGTERM, so both clients are destroyed while the server still runs.
    api::Client client(url);
    EXPECT_EQ(flow::login(client, demo_values["login"], demo_values["password"]), "employee");
    device::MemoryDevice store;
    auto enrolled = flow::enroll_device(client, "employee@" + url, bytes("m"), store, kFastKdf);
    ASSERT_TRUE(enrolled);
    auto entries = flow::list_items(client, enrolled->identity);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3u);

    api::Client admin(url);
    EXPECT_EQ(flow::login(admin, demo_values["admin_login"], demo_values["admin_password"]), "admin");
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace yarvo_client
