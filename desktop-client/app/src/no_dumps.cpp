/*
 * Applies both process settings that keep the program out of core dumps, and stops through fatal
 * with the failed call and its errno text when either is refused.
 */
#include "no_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "yarvo_core/fatal.hpp"

namespace yarvo_client_app {

void forbid_core_dumps() noexcept {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0)
    yarvo_core::fatal("unable to turn core dumps off", std::string("setrlimit RLIMIT_CORE: ") + std::strerror(errno));
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    yarvo_core::fatal("unable to turn core dumps off", std::string("prctl PR_SET_DUMPABLE: ") + std::strerror(errno));
}

}  // namespace yarvo_client_app
