#include "yarvo_testing/processes.hpp"

#include <linux/capability.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace yarvo_testing {
namespace {

std::string read_whole(const std::string& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parent of every process now running.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The name in parentheses may hold spaces and parentheses of its own: the fields go on after the last ")".
    const std::string stat = read_whole(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parents())
    if (ppid == parent) out.push_back(pid);
  return out;
}

std::vector<pid_t> descendants_of(pid_t root) {
  const auto all = parents();
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : all) {
    for (pid_t up = ppid; up > 1;) {
      if (up == root) {
        out.push_back(pid);
        break;
      }
      const auto next = all.find(up);
      if (next == all.end()) break;
      up = next->second;
    }
  }
  return out;
}

std::string process_name(pid_t pid) {
  std::string name = read_whole("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}

std::string core_file_limit(pid_t pid) {
  std::istringstream limits(read_whole("/proc/" + std::to_string(pid) + "/limits"));
  const std::string title = "Max core file size";
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(title, 0) != 0) continue;
    std::istringstream fields(line.substr(title.size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return {};
}

bool inspectable_by_its_user(pid_t pid) {
  const pid_t child = fork();
  if (child == 0) {
    // Only what is safe after fork in a threaded process: system calls.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(2);
    caps[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
    if (syscall(SYS_capset, &header, caps) != 0) _exit(2);
    // Whether `pid` shares its memory with itself: answered only to a caller that may read it.
    _exit(syscall(SYS_kcmp, pid, pid, KCMP_VM, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace yarvo_testing
