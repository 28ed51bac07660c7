# The image's entry: the boot loader jumps here, to the image's first byte, wherever it
# placed the image. Before any stack exists this puts coprocessor 0 into a known state,
# moves the image and the reserved span behind it to link_base, makes the moved bytes
# visible to instruction fetch, zeroes the globals, sets the stack pointer and jumps to
# loader_main at its link address.
#
# Only at, t0-t3, ra and sp are written: every other register, a0-a3 above all, reaches
# loader_main as the boot loader left it. Until the final jump every branch is relative,
# so the routine runs the same at any placement; the addresses it forms are link-time
# constants (absolute symbols of the image's link).

#include "startup/cache.h"
#include "startup/cp0.h"
#include "startup/layout.h"

#define CP0_COUNT	$9
#define CP0_COMPARE	$11
#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_CONFIG	$16
#define CP0_WATCHLO	$18
#define CP0_WATCHHI	$19

# Status: CU0 set; KSU, ERL, EXL and IE cleared (OR with both, then XOR the low five).
#define STATUS_CLEAR	(STATUS_KSU | STATUS_ERL | STATUS_EXL | STATUS_IE)
#define STATUS_SET	(STATUS_CU0 | STATUS_CLEAR)
# Config: K0 = 3, KSEG0 cacheable, non-coherent, write-back.
#define CONFIG_K0_MASK	0xfffffff8
#define CONFIG_K0_WB	3

#define WORD_BYTES	4
#define LINE_MASK	-CACHE_LINE_BYTES

	.section .text.entry, "ax", @progbits
	.set	noreorder
	.set	noat
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	# No watchpoint of the boot loader's may trap on the copy, and no software interrupt
	# request is left in Cause.
	mtc0	$0, CP0_WATCHLO
	mtc0	$0, CP0_WATCHHI
	mtc0	$0, CP0_CAUSE

	# Kernel mode, exception and error levels off, interrupts disabled; BEV and the
	# interrupt mask stay as the boot loader left them.
	mfc0	$t0, CP0_STATUS
	li	$t1, STATUS_SET
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_CLEAR
	mtc0	$t0, CP0_STATUS
	ehb

	# KSEG0 cached write-back: the copy's stores collect in the data cache until the
	# cache loop below writes them back.
	mfc0	$t0, CP0_CONFIG
	li	$t1, CONFIG_K0_MASK
	and	$t0, $t0, $t1
	ori	$t0, $t0, CONFIG_K0_WB
	mtc0	$t0, CP0_CONFIG
	nop

	# The timer starts from zero with no match pending.
	mtc0	$0, CP0_COUNT
	mtc0	$0, CP0_COMPARE
	ehb

	# The branch-and-link goes nowhere: it only puts the anchor's run address into ra.
	# The difference to its link address is how far the image lies from link_base.
	la	$t0, anchor
	bal	anchor
	nop
anchor:
	subu	$t0, $ra, $t0
	beqz	$t0, clear_globals
	nop

	# Copy [link_base, bss_start) from the run address, word by word, ascending. Both
	# pointers lie in KSEG0 (bit 31 set), so the signed comparison orders them as
	# unsigned ones; the first word goes before the first comparison.
	la	$t1, link_base
	addu	$t0, $t0, $t1
	la	$t2, bss_start
copy_word:
	lw	$t3, 0($t0)
	sw	$t3, 0($t1)
	addiu	$t1, $t1, WORD_BYTES
	slt	$at, $t1, $t2
	bnez	$at, copy_word
	addiu	$t0, $t0, WORD_BYTES

	# Write the moved lines back from the data cache and drop any stale copy of them
	# from the instruction cache, so that loader_main's fetches see the moved code.
flush_copied_span:
	la	$t0, link_base
	li	$t3, LINE_MASK
	and	$t0, $t0, $t3
	la	$t1, bss_start
	and	$t1, $t1, $t3
	li	$t2, CACHE_LINE_BYTES
	b	next_line
	nop
flush_line:
	cache	HIT_WRITEBACK_INV_D, 0($t0)
	cache	HIT_INVALIDATE_I, 0($t0)
	addu	$t0, $t0, $t2
next_line:
	bne	$t0, $t1, flush_line
	nop
	sync

	# The eight globals start at zero.
clear_globals:
	la	$t0, bss_start
	la	$t1, bss_end
	b	next_global
	nop
clear_global:
	sw	$0, 0($t0)
	addiu	$t0, $t0, WORD_BYTES
next_global:
	bne	$t0, $t1, clear_global
	nop

	la	$sp, stack_top
	addiu	$sp, $sp, -O32_ARGUMENT_AREA

	# An absolute jump: loader_main runs only at its link address.
	la	$t0, loader_main
	jr	$t0
	nop
	.end	startup
	.size	startup, . - startup
