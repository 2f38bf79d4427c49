#pragma once
// Another process as /proc shows it: its children and descendants, its name, its core-file limit, and whether a
// process of the same user without the privilege to trace may inspect it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace yarvo_testing {

// The processes whose parent is `parent`, and those whose parent, grandparent or any ancestor is.
std::vector<pid_t> children_of(pid_t parent);
std::vector<pid_t> descendants_of(pid_t root);

// Its name as the kernel keeps it (at most 15 bytes), empty once it is gone.
std::string process_name(pid_t pid);

// The soft and hard "Max core file size" of /proc/PID/limits, as written there ("0 0", "unlimited unlimited"),
// empty when it cannot be read.
std::string core_file_limit(pid_t pid);

// Whether a process of this user without CAP_SYS_PTRACE in effect may inspect `pid` as a debugger would (the
// kernel's ptrace read check, put through kcmp): yes for a dumpable process of the same user, no for one that made
// itself not dumpable (PR_SET_DUMPABLE 0). A forked child, which gives up the capability, asks; this process keeps
// it.
bool inspectable_by_its_user(pid_t pid);

}  // namespace yarvo_testing
