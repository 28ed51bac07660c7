// An interrupted pack leaves nothing behind: on SIGINT, SIGTERM or SIGHUP the packer ends
// the cross tool it runs, removes its work directory and every output it has already
// moved into place, and then dies of the signal as it would have without a handler.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace quendal::pack {

// Installs the handler; until the calls below name something, it removes nothing.
void remove_on_interrupt();

// The work directory (a flat directory of files), removed on an interrupt until
// forget_work_directory().
void watch_work_directory(const std::string& path);
void forget_work_directory();

// Moves the work file `from` to the output `to`, which from then on is removed on an
// interrupt, until keep_outputs(). The move and its record are one step for the handler.
// Returns false, with errno set, if the move fails.
bool move_output(const std::string& from, const std::string& to);
// The pack is complete: the outputs stay.
void keep_outputs();
// The pack failed: removes the outputs moved so far.
void remove_outputs();

// The cross tool that runs now (0 for none); it is killed and reaped on an interrupt.
void set_running_tool(pid_t pid);

// Blocks the three signals while it lives, so that a step and its record are one.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // In a child between fork and exec: restores the default actions and the mask from
  // before, so that the tool takes the signals as usual and never runs the handler.
  void release_in_child() const;

 private:
  sigset_t previous_;
};

}  // namespace quendal::pack
