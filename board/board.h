// The emulated board: Unicorn runs the firmware's real MIPS32 big-endian machine code
// over KSEG0 RAM and a model of the UART; the board records what the firmware did to the
// serial port, the caches and coprocessor 0, and tells how a run ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/uart.h"
#include "elf/elf_image.h"
#include "startup/cp0.h"
#include "startup/layout.h"

struct uc_struct;

namespace quendal {

// RAM is mapped from KSEG0's first byte.
constexpr uint32_t ram_base = layout::kseg0_base;
// The emulated board's RAM unless told otherwise: more than the packer assumes a board
// has (tools/memory_map.h), so that every image packed without --ram-size boots here.
constexpr uint32_t emulated_ram_size = 64u << 20;
// The line status the UART model answers once its script is spent: the port takes a
// character at once and has sent every earlier one.
constexpr uint32_t lsr_ready = uart::lsr_thre | uart::lsr_temt;

// Where `call` points ra: reaching it means the routine returned.
constexpr uint32_t call_return_address = 0x80000400;

// How a run ended. A boot's stop address is the kernel's entry (kernel_entered in
// board/boot.h); a call's is call_return_address.
enum class Outcome {
  reached_stop,    // the PC reached the stop address
  halted,          // spinning in a branch to itself
  budget_spent,    // the instruction budget ran out first
  stray_access,    // an access outside the memory map, a bad UART access, a forbidden write
  exception,       // the processor raised an exception
};

// The outcome's name: "halted", "instruction budget spent", ...
const char* outcome_name(Outcome outcome);

struct RunResult {
  Outcome outcome = Outcome::budget_spent;
  uint32_t pc = 0;           // where the run stopped (for a halt: the branch to itself)
  uint32_t v0 = 0;
  uint64_t instructions = 0; // guest instructions executed in this run
  uint32_t fault_address = 0;
  std::string error;         // what went wrong, for stray_access and exception
};

// A cache, sync or mtc0 instruction executed inside a traced range.
struct TraceEvent {
  enum class Kind { cache, sync, mtc0 } kind;
  uint32_t pc = 0;
  uint32_t op = 0;       // cache: operation code; mtc0: register number (select in bits 8+)
  uint32_t value = 0;    // cache: effective address; mtc0: the value written
};

// A half-open range [begin, end) of addresses.
struct AddressRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool contains(uint32_t address, uint32_t size) const {
    return address >= begin && uint64_t{address} + size <= end;
  }
};

// A store the firmware made into a logged range.
struct MemoryWrite {
  uint32_t address = 0;
  uint32_t size = 0;   // bytes: 1, 2 or 4
  uint32_t value = 0;
};

struct BoardConfig {
  uint32_t ram_size = emulated_ram_size;
  // CP0 Status at entry: BEV set, kernel mode, ERL and EXL clear, interrupts disabled.
  uint32_t status = cp0::status_bev;
};

class Board {
 public:
  explicit Board(BoardConfig config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  uint32_t ram_end() const { return ram_base + config_.ram_size; }

  void write(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  void write_word(uint32_t address, uint32_t value);  // big-endian
  uint32_t read_word(uint32_t address) const;

  // Places every loadable segment of `image` at its address.
  void load(const ElfImage& image);

  // General registers by number (0-31); hi/lo by uc register id through the others.
  uint32_t reg(int number) const;
  void set_reg(int number, uint32_t value);
  uint32_t uc_reg(int uc_register) const;
  void set_uc_reg(int uc_register, uint32_t value);

  // LSR loads are answered from `words` in order, then with lsr_ready.
  void set_lsr_script(std::vector<uint32_t> words);
  const std::vector<uint32_t>& thr_words() const { return thr_; }
  // The UART accesses in order: 'L' for an LSR load, 'T' for a THR store.
  const std::string& uart_accesses() const { return uart_accesses_; }
  // The low bytes of the THR words: what a terminal shows.
  std::string console_text() const;
  void clear_console() {
    thr_.clear();
    uart_accesses_.clear();
  }
  // Also hands each THR word to `sink` as it is stored, to show the console live.
  void on_console(std::function<void(uint32_t)> sink) { console_sink_ = std::move(sink); }

  // Records cache, sync and mtc0 instructions executed in [begin, end).
  void trace(AddressRange range);
  const std::vector<TraceEvent>& trace_events() const { return events_; }

  // Calls `probe` each time the instruction at `address` is about to run.
  void on_entry(uint32_t address, std::function<void(Board&)> probe);

  // Any write to memory outside `allowed` ends the run as a stray access. Every address is
  // watched, not only RAM's: with ERL set, a store below 0x80000000 would land in RAM
  // through the alias without ever naming a RAM address.
  void watch_writes(std::vector<AddressRange> allowed);

  // Guest instructions of the run in progress so far, counted by translated blocks: inside
  // a block (in a probe, say) the whole block is already counted.
  uint64_t executed() const { return executed_; }

  // Records every store into `range`, in the order the firmware makes them.
  void log_writes(AddressRange range);
  const std::vector<MemoryWrite>& memory_writes() const { return writes_; }

  // Runs from `begin` until the PC reaches `until`, a halt, an error or the budget.
  RunResult run(uint32_t begin, uint32_t until, uint64_t budget);

  // Calls the routine at `address` under the o32 convention: arguments in a0-a3, the rest
  // on the stack above the 16-byte argument area, ra at call_return_address.
  RunResult call(uint32_t address, std::span<const uint32_t> args, uint64_t budget,
                 uint32_t stack_pointer = 0);

  uc_struct* engine() { return uc_; }

 private:
  struct Hooks;
  friend struct Hooks;

  void stop(Outcome outcome, uint32_t pc, const std::string& error, uint32_t address = 0);
  void drop_translations();
  uint32_t access_pc(uint32_t address) const;

  BoardConfig config_;
  uc_struct* uc_ = nullptr;
  std::vector<uint32_t> thr_;
  std::function<void(uint32_t)> console_sink_;
  std::string uart_accesses_;
  std::vector<uint32_t> lsr_script_;
  size_t lsr_next_ = 0;
  std::vector<TraceEvent> events_;
  std::vector<AddressRange> allowed_writes_;
  size_t last_allowed_ = 0;
  std::vector<MemoryWrite> writes_;
  struct Probe {
    Board* board;
    std::function<void(Board&)> function;
  };
  std::vector<std::unique_ptr<Probe>> probes_;
  bool watching_ = false;

  // State of the run in progress.
  uint64_t budget_ = 0;
  uint64_t executed_ = 0;
  uint32_t last_block_ = 0;
  uint32_t last_block_size_ = 0;
  bool stopped_ = false;
  RunResult result_;
};

}  // namespace quendal
