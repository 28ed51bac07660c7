# loader_main: keeps what the kernel must receive as loader_main found it, runs the main
# sequence, and hands off to the kernel.
#
# The kernel is entered with a0-a3, ra, s0-s7, fp and sp exactly as they were at
# loader_main's entry. s0-s7 and fp come back by the calling convention, since
# main_sequence is an ordinary function that returns; a0-a3 and ra are kept in this
# frame. gp, k0 and k1 are never written.

#include "startup/layout.h"

/* The frame: main_sequence's argument area, then the kept registers. */
#define A0_SLOT		(O32_ARGUMENT_AREA + 0)
#define A1_SLOT		(O32_ARGUMENT_AREA + 4)
#define A2_SLOT		(O32_ARGUMENT_AREA + 8)
#define A3_SLOT		(O32_ARGUMENT_AREA + 12)
#define RA_SLOT		(O32_ARGUMENT_AREA + 16)
#define FRAME_BYTES	(O32_ARGUMENT_AREA + 24)	/* slots rounded up to 8 */

	.text
	.set	noreorder
	.globl	loader_main
	.type	loader_main, @function
	.ent	loader_main
loader_main:
	addiu	$sp, $sp, -FRAME_BYTES
	sw	$a0, A0_SLOT($sp)
	sw	$a1, A1_SLOT($sp)
	sw	$a2, A2_SLOT($sp)
	sw	$a3, A3_SLOT($sp)
	sw	$ra, RA_SLOT($sp)

	# Returns only when the kernel is decoded and written back: with its entry in v0.
	jal	main_sequence
	nop

	lw	$a0, A0_SLOT($sp)
	lw	$a1, A1_SLOT($sp)
	lw	$a2, A2_SLOT($sp)
	lw	$a3, A3_SLOT($sp)
	lw	$ra, RA_SLOT($sp)
	addiu	$sp, $sp, FRAME_BYTES

	# The hand-off: one jump, no link, and nothing between the write-back and it.
	jr	$v0
	nop
	.end	loader_main
	.size	loader_main, . - loader_main
