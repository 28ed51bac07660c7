/*
 * Runs firmware on a big-endian MIPS32 core emulated by Unicorn, with RAM and a small UART model.
 * Unicorn calls the static functions in Board::Hooks, which count instructions, record events and
 * end the run on a fault, a halt or a spent budget. Each such end goes through stop(), where the
 * first reason wins, and run() turns it into a RunResult. Images, traces, probes and write watches
 * are set up before the run they should observe. Memory, registers and recorded output carry over
 * from one run to the next.
 */
#include "board/board.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

#include "host/text.h"

namespace quendal {
namespace {

// One 4 KiB page, the smallest unit Unicorn maps.
constexpr uint32_t uart_window = 0x1000;
constexpr uint32_t instruction_bytes = 4;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// A branch whose target is its own address: beq rs, rs, -1 (b .), bgez zero, -1, or j to
// itself. The firmware's endless loops compile to one of these.
bool is_branch_to_self(uint32_t word, uint32_t address) {
  // Branch offsets count words from the delay slot, so -1 leads back to the branch itself:
  // 0x1000ffff is beq zero, zero, -1. A j supplies the low 28 bits of its target and takes the top
  // four from its own region: 0x08018000 at 0x80060000 jumps to 0x80060000.
  const uint32_t opcode = word >> 26;
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  if ((word & 0xffff) == 0xffff && opcode == 4 && rs == rt) return true;
  if ((word & 0xffff) == 0xffff && opcode == 1 && rs == 0 && rt == 1) return true;
  return opcode == 2 && ((address & 0xf0000000) | ((word & 0x03ffffff) << 2)) == address;
}

// Loads and stores: lb lh lwl lw lbu lhu lwr, sb sh swl sw swr, ll, sc.
bool is_memory_access(uint32_t word) {
  const uint32_t opcode = word >> 26;
  return (opcode >= 0x20 && opcode <= 0x26) || (opcode >= 0x28 && opcode <= 0x2b) ||
         opcode == 0x2e || opcode == 0x30 || opcode == 0x38;
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::reached_stop: return "stop address reached";
    case Outcome::halted: return "halted";
    case Outcome::budget_spent: return "instruction budget spent";
    case Outcome::stray_access: return "stray access";
    case Outcome::exception: return "exception";
  }
  // Reached for a value outside the enumerators. With no default case, compilers can warn when a
  // new outcome lacks its text.
  return "?";
}

// Callbacks with the plain signatures Unicorn expects. As a nested type they may reach Board's
// private members through the user pointer, which is the Board, except in probe(), where it is a
// Probe.
struct Board::Hooks {
  static void block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto& board = *static_cast<Board*>(user);
    const auto pc = static_cast<uint32_t>(address);
    // Adds the block's whole length on entry, before its instructions run: 24 bytes count as 6. A
    // run that stops inside a block has therefore counted all of it, and a probe in mid-block
    // reads a count that includes the block's remainder.
    board.executed_ += size / instruction_bytes;
    // Only a block that runs again right after itself can be a branch to itself; reading
    // its word only then keeps the hook cheap on the hot path.
    if (pc == board.last_block_ && size == 2 * instruction_bytes) {
      uint32_t word = 0;
      uint8_t raw[4];
      // If the read fails, word stays 0, a nop, which is not a branch, and the run goes on.
      if (uc_mem_read(uc, pc, raw, sizeof raw) == UC_ERR_OK)
        word = uint32_t{raw[0]} << 24 | raw[1] << 16 | raw[2] << 8 | raw[3];
      if (is_branch_to_self(word, pc)) return board.stop(Outcome::halted, pc, "");
    }
    board.last_block_ = pc;
    // access_pc() needs the length to know how far it may search the running block.
    board.last_block_size_ = size;
    // The budget is checked per block, so the count can pass it by part of a block. With a budget
    // of 100 and blocks of 6 instructions, the run stops on entry to the seventeenth, with 102
    // counted.
    if (board.executed_ > board.budget_) board.stop(Outcome::budget_spent, pc, "");
  }

  // Called before each instruction in a traced range, so the registers still hold the operands it
  // is about to use.
  static void code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& board = *static_cast<Board*>(user);
    const auto pc = static_cast<uint32_t>(address);
    const uint32_t word = board.read_word(pc);
    const uint32_t opcode = word >> 26;
    if (opcode == 0x2f) {  // cache op, offset(base)
      const uint32_t base = (word >> 21) & 31;
      // The offset is signed: base 0x80001000 with offset field 0xfffc gives 0x80000ffc.
      const auto offset = static_cast<int16_t>(word & 0xffff);
      board.events_.push_back({TraceEvent::Kind::cache, pc, (word >> 16) & 31,
                               board.reg(static_cast<int>(base)) + offset});
    } else if (word == 0x0000000f) {  // sync (stype 0)
      board.events_.push_back({TraceEvent::Kind::sync, pc, 0, 0});
    } else if (opcode == 0x10 && ((word >> 21) & 31) == 4) {  // mtc0 rt, rd, sel
      // Register and select share one field, the select from bit 8 up: register 16, select 1 is
      // recorded as 0x110.
      const uint32_t rt = (word >> 16) & 31, rd = (word >> 11) & 31, sel = word & 7;
      board.events_.push_back({TraceEvent::Kind::mtc0, pc, rd | sel << 8,
                               board.reg(static_cast<int>(rt))});
    }
  }

  static void probe(uc_engine*, uint64_t, uint32_t, void* user) {
    auto& probe = *static_cast<Probe*>(user);
    probe.function(*probe.board);
  }

  static bool unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                       void* user) {
    auto& board = *static_cast<Board*>(user);
    const auto at = static_cast<uint32_t>(address);
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
    const char* what = fetch ? "fetch" : type == UC_MEM_WRITE_UNMAPPED ? "write" : "read";
    // For a fetch the failing address is itself the program counter. For a load or store,
    // access_pc() has to search for the instruction.
    board.stop(Outcome::stray_access, fetch ? at : board.access_pc(at),
               std::string(what) + " of " + std::to_string(size) + " bytes at unmapped " +
                   hex_address(static_cast<uint32_t>(address)),
               static_cast<uint32_t>(address));
    // False tells Unicorn that the access was not repaired, so emulation ends with an error. run()
    // then finds stopped_ set and keeps the stray access as the outcome.
    return false;
  }

  static void write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                    void* user) {
    auto& board = *static_cast<Board*>(user);
    const auto at = static_cast<uint32_t>(address);
    // Stores come in runs to one region: the region of the last store is tried first.
    if (board.allowed_writes_[board.last_allowed_].contains(at, static_cast<uint32_t>(size)))
      return;
    if (at >= uart::base && at < uart::base + uart_window) return;  // the UART model's own
    for (size_t i = 0; i < board.allowed_writes_.size(); ++i) {
      if (board.allowed_writes_[i].contains(at, static_cast<uint32_t>(size))) {
        // Remembered so that the next store is tested against this region first. The index is
        // valid because watch_writes() never leaves the list empty.
        board.last_allowed_ = i;
        return;
      }
    }
    board.stop(Outcome::stray_access, board.access_pc(at),
               "write of " + std::to_string(size) + " bytes at " + hex_address(at) +
                   " outside the memory map",
               at);
  }

  static void log_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                        void* user) {
    auto& board = *static_cast<Board*>(user);
    board.writes_.push_back({static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                             static_cast<uint32_t>(value)});
  }

  static void interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto& board = *static_cast<Board*>(user);
    uint64_t pc = 0;
    uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
    board.stop(Outcome::exception, static_cast<uint32_t>(pc),
               "processor exception " + std::to_string(number));
  }

  static uint64_t uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto& board = *static_cast<Board*>(user);
    // The model knows one readable register, LSR, and one access width, 32 bits. Another offset or
    // size ends the run as a stray access.
    if (offset != uart::lsr || size != 4) {
      board.stop(Outcome::stray_access, board.access_pc(uart::base + static_cast<uint32_t>(offset)),
                 "UART read of " + std::to_string(size) + " bytes at offset " +
                     std::to_string(offset),
                 uart::base + static_cast<uint32_t>(offset));
      return 0;
    }
    board.uart_accesses_ += 'L';
    // Scripted words are handed out one per read, and lsr_ready follows once they are used up.
    // With a script of two words, the third read is the first to report ready.
    if (board.lsr_next_ < board.lsr_script_.size()) return board.lsr_script_[board.lsr_next_++];
    return lsr_ready;
  }

  static void uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                         void* user) {
    auto& board = *static_cast<Board*>(user);
    if (offset != uart::thr || size != 4) {
      board.stop(Outcome::stray_access, board.access_pc(uart::base + static_cast<uint32_t>(offset)),
                 "UART write of " + std::to_string(size) + " bytes at offset " +
                     std::to_string(offset),
                 uart::base + static_cast<uint32_t>(offset));
      return;
    }
    board.uart_accesses_ += 'T';
    // Keeps the full word as the firmware wrote it; console_text() reduces it to a character
    // later. The 'T' above, among the 'L's of status reads, preserves the order of polls and
    // transmissions, as in "LLT".
    board.thr_.push_back(static_cast<uint32_t>(value));
    if (board.console_sink_) board.console_sink_(static_cast<uint32_t>(value));
  }
};

Board::Board(BoardConfig config) : config_(config) {
  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_),
        "uc_open");
  // A release-1 core: a stray release-2 instruction in the firmware faults here.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_4KC), "CPU model");
  // The first mapping initialises the engine, after which Unicorn no longer accepts a CPU model,
  // so the model has to be chosen above this.
  check(uc_mem_map(uc_, ram_base, config_.ram_size, UC_PROT_ALL), "RAM");
  check(uc_mmio_map(uc_, uart::base, uart_window, Hooks::uart_read, this, Hooks::uart_write,
                    this),
        "UART");
  // The handle is reused for each hook because none is removed one by one. In the calls below, a
  // begin of 1 with an end of 0 is Unicorn's form for the whole address space.
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this, 1,
                    0),
        "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(Hooks::unmapped),
                    this, 1, 0),
        "unmapped hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this,
                    1, 0),
        "exception hook");
  set_uc_reg(UC_MIPS_REG_CP0_STATUS, config_.status);
}

Board::~Board() { uc_close(uc_); }

void Board::write(uint32_t address, std::span<const uint8_t> bytes) {
  check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "memory write");
}

std::vector<uint8_t> Board::read(uint32_t address, uint32_t size) const {
  std::vector<uint8_t> bytes(size);
  check(uc_mem_read(uc_, address, bytes.data(), size), "memory read");
  return bytes;
}

void Board::write_word(uint32_t address, uint32_t value) {
  // Most significant byte first, whatever the host's own order: 0x12345678 is stored as 12 34 56
  // 78.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  write(address, bytes);
}

uint32_t Board::read_word(uint32_t address) const {
  uint8_t b[4];
  check(uc_mem_read(uc_, address, b, sizeof b), "memory read");
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Copies the segments' bytes to their addresses. Memory between them keeps its contents, and the
// start address is left to run().
void Board::load(const ElfImage& image) {
  for (const ElfSegment& segment : image.segments) write(segment.address, segment.bytes);
}

uint32_t Board::reg(int number) const { return uc_reg(UC_MIPS_REG_0 + number); }
void Board::set_reg(int number, uint32_t value) { set_uc_reg(UC_MIPS_REG_0 + number, value); }

uint32_t Board::uc_reg(int uc_register) const {
  // Zeroed and 64 bits wide, so the upper half is defined even if Unicorn fills in just a 32-bit
  // register.
  uint64_t value = 0;
  check(uc_reg_read(uc_, uc_register, &value), "register read");
  return static_cast<uint32_t>(value);
}

void Board::set_uc_reg(int uc_register, uint32_t value) {
  uint64_t wide = value;
  check(uc_reg_write(uc_, uc_register, &wide), "register write");
}

void Board::set_lsr_script(std::vector<uint32_t> words) {
  lsr_script_ = std::move(words);
  // A new script starts from its first word, however far the old one had been read.
  lsr_next_ = 0;
}

std::string Board::console_text() const {
  std::string text;
  for (uint32_t word : thr_) text += static_cast<char>(word & 0xff);
  return text;
}

void Board::trace(AddressRange range) {
  uc_hook hook;
  // Unicorn's end address is inclusive while AddressRange excludes its end, hence the -1: a range
  // from 0x80060000 to 0x80060100 is hooked up to 0x800600ff.
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::code), this,
                    range.begin, range.end - 1),
        "trace hook");
  drop_translations();
}

void Board::on_entry(uint32_t address, std::function<void(Board&)> function) {
  // Unicorn keeps the raw Probe pointer, so each probe has its own allocation, which stays in
  // place when the vector grows.
  probes_.push_back(std::make_unique<Probe>(Probe{this, std::move(function)}));
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::probe),
                    probes_.back().get(), address, address),
        "probe hook");
  drop_translations();
}

void Board::watch_writes(std::vector<AddressRange> allowed) {
  allowed_writes_ = std::move(allowed);
  if (allowed_writes_.empty()) allowed_writes_.push_back({});  // allows nothing
  // An index into the previous list could lie beyond the end of the new one.
  last_allowed_ = 0;
  // The hook reads allowed_writes_ at each store, so a later call replaces the regions without
  // adding a second hook.
  if (watching_) return;
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::write), this,
                    1, 0),
        "write watch");
  watching_ = true;
  drop_translations();
}

void Board::log_writes(AddressRange range) {
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::log_write),
                    this, range.begin, range.end - 1),
        "write log");
  drop_translations();
}

// Inside memory hooks and MMIO callbacks the PC register holds the start of the running
// block, not the access's own instruction. The registers are those of the access, so the
// block's first load or store whose effective address is `address` is that instruction.
uint32_t Board::access_pc(uint32_t address) const {
  const uint32_t block = uc_reg(UC_MIPS_REG_PC);
  // If the running block is not the one the block hook last recorded, its length is unknown. The
  // size of 0 then skips the search and the block's start is returned.
  const uint32_t size = block == last_block_ ? last_block_size_ : 0;
  for (uint32_t pc = block; pc < block + size; pc += instruction_bytes) {
    const uint32_t word = read_word(pc);
    const auto offset = static_cast<int16_t>(word & 0xffff);
    if (is_memory_access(word) && reg(static_cast<int>((word >> 21) & 31)) + offset == address)
      return pc;
  }
  return block;
}

// Code translated before a hook was added would run without it.
void Board::drop_translations() { uc_ctl_remove_cache(uc_, ram_base, ram_end()); }

void Board::stop(Outcome outcome, uint32_t pc, const std::string& error, uint32_t address) {
  // One fault can lead to several calls, for example from a hook and then from the block hook, and
  // the first describes the cause.
  if (stopped_) return;
  stopped_ = true;
  result_.outcome = outcome;
  result_.pc = pc;
  result_.error = error;
  result_.fault_address = address;
  uc_emu_stop(uc_);
}

RunResult Board::run(uint32_t begin, uint32_t until, uint64_t budget) {
  budget_ = budget;
  executed_ = 0;
  stopped_ = false;
  // Without this, a run that starts at the block where the previous one ended could look like a
  // loop already on its second pass.
  last_block_ = 0;
  result_ = RunResult{};
  // The two zeros switch off Unicorn's own time and instruction limits; the budget is enforced by
  // the block hook.
  const uc_err err = uc_emu_start(uc_, begin, until, 0, 0);
  // No hook ended the run, so either Unicorn failed by itself or execution arrived at until.
  if (!stopped_) {
    const uint32_t pc = uc_reg(UC_MIPS_REG_PC);
    if (err != UC_ERR_OK)
      stop(Outcome::exception, pc, std::string("emulation stopped: ") + uc_strerror(err));
    else
      stop(Outcome::reached_stop, pc, "");
  }
  result_.instructions = executed_;
  result_.v0 = reg(2);
  return result_;
}

// Follows the o32 convention: four arguments in a0 to a3, the rest on the stack above the area
// reserved for those four. The sixth argument, i = 5, goes to stack_pointer + stack_argument_area
// + 4.
RunResult Board::call(uint32_t address, std::span<const uint32_t> args, uint64_t budget,
                      uint32_t stack_pointer) {
  constexpr int a0 = 4, sp = 29, ra = 31;
  // Zero selects a default stack 64 KiB below the end of RAM, rounded down to the 8-byte alignment
  // that o32 asks for.
  if (stack_pointer == 0) stack_pointer = (ram_end() - 0x10000) & ~7u;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < 4) set_reg(a0 + static_cast<int>(i), args[i]);
    else
      write_word(stack_pointer + layout::stack_argument_area + 4 * static_cast<uint32_t>(i - 4),
                 args[i]);
  }
  set_reg(sp, stack_pointer);
  // The return address is also the run's stop address, so a function that returns normally ends as
  // reached_stop, with its result in v0.
  set_reg(ra, call_return_address);
  return run(address, call_return_address, budget);
}

}  // namespace quendal
