/*
 * Finds a tool on PATH and runs it as a child process, blocking until it ends. The lookup is done
 * before the fork, so a missing tool throws in the parent, while failures after the fork reach the
 * caller only as exit status 127. The running child's pid is shared with the interrupt handling.
 */
#include "tools/run_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/interrupt.h"
#include "tools/pack_error.h"

namespace quendal::pack {

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  // The bound is inclusive so that an empty PATH or a trailing colon still yields its last, empty
  // entry.
  while (begin <= directories.size()) {
    size_t end = directories.find(':', begin);
    if (end == std::string::npos) end = directories.size();
    // An empty entry means the current directory: "/a::/b" is searched as "/a", ".", "/b".
    const std::string directory = end > begin ? directories.substr(begin, end - begin) : ".";
    const std::string candidate = directory + "/" + name;
    struct stat info;
    // Directories can pass the X_OK test too, hence the regular file test.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

int run_tool(const std::vector<std::string>& argv, const std::string& directory,
             const std::string& output) {
  const std::optional<std::string> program = find_on_path(argv.at(0));
  if (!program) throw PackError(argv[0] + " not found on PATH");
  // These pointers borrow from argv's strings, and the array is built before the fork because
  // allocating is not async-signal-safe.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child's pid is recorded before any interrupt can come, so that the handler
  // never misses a running tool; it is dropped before the child is reaped, so that the
  // handler never kills a pid that may be reused.
  pid_t child;
  {
    const InterruptsHeld held;
    child = fork();
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      held.release_in_child();
      if (chdir(directory.c_str()) != 0) _exit(127);
      if (!output.empty()) {
        // Opened after chdir, so a relative output name lies in the tool's directory.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
      }
      execv(program->c_str(), args.data());
      _exit(127);
    }
    if (child < 0)
      throw PackError(std::string("cannot start ") + argv[0] + ": " + strerror(errno));
    set_running_tool(child);
  }
  siginfo_t ended;
  // WNOWAIT leaves the ended child a zombie, which keeps its pid reserved until waitpid below.
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) throw PackError(std::string("waiting for ") + argv[0] + ": " + strerror(errno));
  }
  int status = 0;
  {
    const InterruptsHeld held;
    set_running_tool(0);
    waitpid(child, &status, 0);
  }
  // A tool killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace quendal::pack
