#pragma once
// Keeping the program out of core dumps. Once unlocked, the program's memory holds the decrypted entries, and a
// core dump of it is a file holding them too.
//
// forbid_core_dumps() is the first thing main() does, before GTK and the web view start:
// - the core-file limit (RLIMIT_CORE) becomes 0, soft and hard, so it cannot be raised again without privilege;
//   the web view's processes (the web process, the network process) inherit it;
// - the program becomes not dumpable (PR_SET_DUMPABLE 0): the kernel dumps it only where the administrator asks
//   for dumps of such processes too (fs.suid_dumpable 2, and a core file then still keeps the limit of 0), and
//   only a privileged process (CAP_SYS_PTRACE) may attach to it or read its memory and most of its /proc files.
//   The children do not inherit this: starting another program resets it.
// Lowering a limit and clearing the flag do not fail on Linux; if either does, the program cannot keep its
// promise and stops at once (status 101, "unable to turn core dumps off" and the failed call).

namespace yarvo_client_app {

void forbid_core_dumps() noexcept;

}  // namespace yarvo_client_app
