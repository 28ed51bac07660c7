#include "tools/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendal::pack {
namespace {

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};
// The packer's five outputs.
constexpr int outputs_max = 5;

// What the handler removes, in fixed storage: it may call only async-signal-safe
// functions, so it allocates nothing and reads no std::string. Written only with the
// signals held.
char work_directory[PATH_MAX];
char outputs[outputs_max][PATH_MAX];
int output_count = 0;
pid_t running_tool = 0;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : interrupts) sigaddset(&set, signal);
  return set;
}

void copy_path(char (&to)[PATH_MAX], const std::string& from) {
  std::snprintf(to, sizeof to, "%s", from.c_str());
}

// Removes every entry of the flat directory `path`, then the directory.
void remove_flat_directory(const char* path) {
  const int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    alignas(dirent64) char buffer[4096];
    for (;;) {
      const ssize_t size = getdents64(directory, buffer, sizeof buffer);
      if (size <= 0) break;
      for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          unlinkat(directory, entry->d_name, 0);
        at += entry->d_reclen;
      }
    }
    close(directory);
  }
  rmdir(path);
}

void on_interrupt(int number) {
  if (running_tool > 0) {
    kill(running_tool, SIGKILL);
    waitpid(running_tool, nullptr, 0);
  }
  for (int i = 0; i < output_count; ++i) unlink(outputs[i]);
  if (work_directory[0] != '\0') remove_flat_directory(work_directory);
  // Dies of the signal: it is delivered, with the default action, once the handler
  // returns and the mask that held it is lifted.
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void InterruptsHeld::release_in_child() const {
  for (int number : interrupts) signal(number, SIG_DFL);
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void remove_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one handler at a time
  for (int signal : interrupts) sigaction(signal, &action, nullptr);
}

void watch_work_directory(const std::string& path) {
  const InterruptsHeld held;
  copy_path(work_directory, path);
}

void forget_work_directory() {
  const InterruptsHeld held;
  work_directory[0] = '\0';
}

bool move_output(const std::string& from, const std::string& to) {
  const InterruptsHeld held;
  if (output_count == outputs_max) {
    errno = ENOBUFS;
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  copy_path(outputs[output_count++], to);
  return true;
}

void keep_outputs() {
  const InterruptsHeld held;
  output_count = 0;
}

void remove_outputs() {
  const InterruptsHeld held;
  for (int i = 0; i < output_count; ++i) unlink(outputs[i]);
  output_count = 0;
}

void set_running_tool(pid_t pid) { running_tool = pid; }

}  // namespace quendal::pack
