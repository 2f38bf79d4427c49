// The program's entry point: assembles the window application on the shell and hands it the main thread.

#include <pthread.h>

#include <cstring>
#include <expected>
#include <optional>
#include <string>

#include "commands.hpp"
#include "no_dumps.hpp"
#include "state.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {

// Generated from app.conf.json at build time.
std::expected<yarvo_shell::Context, std::string> generate_context();

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<yarvo_shell::Context> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    auto built = generate_context();
    if (built) job->context = std::move(*built);
    else job->failure = built.error();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
yarvo_shell::Context context_from_worker() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) yarvo_core::fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) yarvo_core::fatal("the generated application context failed during its creation", job.failure);
  return std::move(*job.context);
}

}  // namespace
}  // namespace yarvo_client_app

int main() {
  using namespace yarvo_client_app;
  forbid_core_dumps();
  yarvo_shell::Builder builder;
  builder.setup(init_state);
  builder.invoke_handler(handle_command);
  yarvo_shell::Context context = context_from_worker();
  auto app = builder.build(std::move(context));
  if (!app) yarvo_core::fatal("не удалось запустить Ярво", app.error());
  (*app)->run();
}
