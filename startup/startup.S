# Placeholder entry routine: the image's first byte, until the real one is written.
	.section .text.entry, "ax", @progbits
	.set noreorder
	.globl startup
startup:
	b	startup
	nop
