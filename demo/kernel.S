# The demo kernel: what the loader starts when no other kernel is packed. Linked at the
# kernel base, it prints one console line with the a0-a3, sp and ra it was entered with
# and whether the sum of its own words matches the one the build appended to it, then
# halts. It writes no RAM: everything it keeps is in registers.

#include "console/uart.h"

#define DIGITS		8		/* hexadecimal digits of a 32-bit word */

	.text
	.set	noreorder

	# Prints `text` and then the entry value of `register` in hexadecimal.
	.macro	show_register text, register
	la	$a0, \text
	bal	put_text
	nop
	bal	put_hex
	move	$a0, \register
	.endm

	.globl	kernel_entry
	.ent	kernel_entry
kernel_entry:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	move	$s4, $sp
	move	$s5, $ra
	lui	$s7, %hi(UART_BASE)

	show_register text_a0, $s0
	show_register text_a1, $s1
	show_register text_a2, $s2
	show_register text_a3, $s3
	show_register text_sp, $s4
	show_register text_ra, $s5

	# The 32-bit sum of every word from the entry up to the appended one.
	la	$t0, kernel_entry
	la	$t1, checksum
	move	$t2, $0
sum_word:
	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	bne	$t0, $t1, sum_word
	addu	$t2, $t2, $t3
	lw	$t3, 0($t1)
	la	$a0, text_intact
	beq	$t2, $t3, report
	nop
	la	$a0, text_damaged
report:
	bal	put_text
	nop
halt:
	b	halt
	nop
	.end	kernel_entry

# Sends the low byte of v0, waiting for the transmit holding register to be empty before
# and after the store, as the loader's own serial routine does. Uses t7.
put_char:
	lw	$t7, UART_LSR($s7)
	andi	$t7, $t7, UART_LSR_THRE
	beqz	$t7, put_char
	nop
	sw	$v0, UART_THR($s7)
1:	lw	$t7, UART_LSR($s7)
	andi	$t7, $t7, UART_LSR_THRE
	beqz	$t7, 1b
	nop
	jr	$ra
	nop

# Sends the NUL-terminated text at a0, with a carriage return after each line feed like
# the loader's console. Uses v0, t6, t7, t9.
put_text:
	move	$t9, $ra
1:	lbu	$v0, 0($a0)
	beqz	$v0, 2f
	addiu	$a0, $a0, 1
	bal	put_char
	nop
	li	$t6, '\n'
	bne	$v0, $t6, 1b
	nop
	bal	put_char
	li	$v0, '\r'
	b	1b
	nop
2:	jr	$t9
	nop

# Sends a0 as eight lower-case hexadecimal digits. Uses v0, t5-t7, t9.
put_hex:
	move	$t9, $ra
	li	$t5, DIGITS
1:	srl	$v0, $a0, 28
	sltiu	$t6, $v0, 10
	bnez	$t6, 2f
	addiu	$v0, $v0, '0'
	addiu	$v0, $v0, 'a' - '0' - 10
2:	bal	put_char
	sll	$a0, $a0, 4
	addiu	$t5, $t5, -1
	bnez	$t5, 1b
	nop
	jr	$t9
	nop

text_a0:	.asciz	"Demo kernel: a0="
text_a1:	.asciz	" a1="
text_a2:	.asciz	" a2="
text_a3:	.asciz	" a3="
text_sp:	.asciz	" sp="
text_ra:	.asciz	" ra="
text_intact:	.asciz	" checksum ok\n"
text_damaged:	.asciz	" checksum bad\n"

	# The build appends the sum here, right behind the last word it covers. The assembler
	# rounds the section up to 16 bytes, so the label goes to that boundary too: then it
	# is the end of the raw image.
	.balign	16
checksum:
