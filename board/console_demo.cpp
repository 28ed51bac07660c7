// Prints, from the emulated board, the console output of one console_printf call made by
// the cross-built console routines.
#include <cstdio>
#include <exception>
#include <string>

#include "board/board.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONSOLE_ELF\n", argv[0]);
    return 2;
  }
  try {
    quendal::Board board;
    const quendal::ElfImage image = quendal::read_elf(argv[1]);
    board.load(image);
    const std::string format = "Starting kernel at %08x...\n\n";
    constexpr uint32_t text = 0x80100000;
    // The extra byte carries the terminating NUL; lp_Print stops a run at '%' or NUL, so without
    // it the scan would go on past the last line feed.
    board.write(text, {reinterpret_cast<const uint8_t*>(format.c_str()), format.size() + 1});
    // The first word is the format's address on the board, the second is the value for %08x, so
    // the text reads "Starting kernel at 80060000...".
    const uint32_t args[] = {text, 0x80060000};
    const quendal::RunResult run = board.call(image.symbol("console_printf"), args, 1'000'000);
    std::fwrite(board.console_text().data(), 1, board.console_text().size(), stdout);
    std::printf("[board] console_printf %s after %llu instructions\n",
                quendal::outcome_name(run.outcome),
                static_cast<unsigned long long>(run.instructions));
    // Status 1 covers an outcome other than a return even when text was printed; 2 is kept for a
    // wrong argument count.
    return run.outcome == quendal::Outcome::returned ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
