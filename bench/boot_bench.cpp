// quendal-boot-bench: what a whole boot costs on the emulated board: its guest
// instructions, the wall time and the emulation speed, once under the write watch on the
// memory map and once without it, so that the watch's own cost shows.
#include <ctime>
#include <cstdio>
#include <exception>
#include <string>

#include "board/boot.h"

namespace {

using namespace quendal;

// Each way is timed this often and the fastest boot counts: other load on the machine
// only ever adds time.
constexpr int repeats = 3;

struct Timing {
  RunResult run;
  double seconds = 0;
};

Timing boot_once(const ElfImage& raw, bool watch) {
  BootConfig config;
  config.watch_writes = watch;
  Boot boot(raw, config);
  // Processor time, not wall time: the figure holds on a busy machine too.
  const std::clock_t start = std::clock();
  Timing timing;
  timing.run = boot.boot();
  timing.seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr,
                 "usage: quendal-boot-bench PREFIX\n"
                 "Boots PREFIX.bin (made by quendal-pack -o PREFIX) at 0x80060000 to the\n"
                 "kernel's entry, with and without the write watch, and prints the guest\n"
                 "instructions, the processor time and the speed of each (the fastest of\n"
                 "three boots).\n");
    return argc == 2 ? 0 : 2;
  }
  try {
    const std::string prefix = argv[1];
    const ElfImage raw = raw_image(read_file(prefix + ".bin"), layout::load_address);
    double watched = 0;
    for (const bool watch : {true, false}) {
      Timing timing = boot_once(raw, watch);
      for (int i = 1; i < repeats; ++i) {
        const Timing again = boot_once(raw, watch);
        if (again.seconds < timing.seconds) timing = again;
      }
      if (timing.run.outcome != kernel_entered) {
        std::fprintf(stderr, "quendal-boot-bench: %s.bin: the boot ended: %s\n", prefix.c_str(),
                     outcome_name(timing.run.outcome));
        return 1;
      }
      std::printf("%-22s %12llu instructions  %7.2f s of CPU  %6.1f M instructions/s\n",
                  watch ? "with the write watch" : "without it",
                  static_cast<unsigned long long>(timing.run.instructions), timing.seconds,
                  timing.run.instructions / timing.seconds / 1e6);
      if (watch) watched = timing.seconds;
      else std::printf("the watch costs %.0f %% of the boot's time\n",
                       100 * (watched - timing.seconds) / timing.seconds);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quendal-boot-bench: %s\n", error.what());
    return 1;
  }
}
