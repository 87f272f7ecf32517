# Processor class probes. They live in their own module because they push and pop
# FLAGS, which inline asm cannot do without clobbering the x86-64 red zone.
        .text

# uint16_t qvr_shift_probe(void): 0xFFFF shifted left by 0x41 in a 16-bit register.
# Processors from the 286 on reduce the count to five bits; the 8086 does not.
        .globl  qvr_shift_probe
        .type   qvr_shift_probe, @function
qvr_shift_probe:
        movw    $0xFFFF, %ax
        movb    $0x41, %cl
        shlw    %cl, %ax
        movzwl  %ax, %eax
        ret
        .size   qvr_shift_probe, .-qvr_shift_probe

# uint16_t qvr_flags_probe(void): FLAGS bits 12-15 after trying to set them all;
# the original FLAGS are put back before returning.
        .globl  qvr_flags_probe
        .type   qvr_flags_probe, @function
qvr_flags_probe:
        pushfq
        popq    %rax
        movq    %rax, %rdx
        orq     $0xF000, %rax
        pushq   %rax
        popfq
        pushfq
        popq    %rax
        pushq   %rdx
        popfq
        andl    $0xF000, %eax
        ret
        .size   qvr_flags_probe, .-qvr_flags_probe

        .section .note.GNU-stack,"",@progbits
