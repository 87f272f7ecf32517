; cpsweep's boot runner: runs the sweep's cases on the x87 of any PC from a 386 on,
; with nothing but the BIOS, and writes the outcomes back onto the disk it booted
; from. `cpsweep --image` puts this code at the start of a floppy or hard-disk image,
; followed by a header sector, the cases and room for the outcomes; `cpsweep --judge`
; reads the outcomes back and judges them against the exact reference.
;
; Disk layout, in 512-byte sectors from LBA 0:
;   0                    this boot sector (loads the rest of the runner)
;   1 .. SECTORS-1       the rest of the runner
;   SECTORS              the header (HDR_* below): counts, where things are, progress,
;                        and what the runner found out about the processor
;   cases_lba ..         the cases, CASE_SIZE bytes each, BATCH to a batch
;   outcomes_lba ..      one outcome per case, OUTCOME_SIZE bytes each, same order
;
; A case is one instruction, given as its bytes, and the state to run it from, run
; exactly as the Linux sweep runs it: the processor flags loaded, the whole x87 state
; loaded with FRSTOR, the instruction, then the flags and the whole state saved with
; FNSAVE. Keeping the instruction as bytes, and the state as the image FRSTOR reads,
; keeps this runner free of any table of instructions: the image writer encodes them.
;
; The outcomes are written back a batch at a time and the header then records the
; batch as done, so a run that is switched off goes on where it stopped when the
; disk is booted again; a batch cut short is simply run again.

        cpu     8086                ; until the processor is known to be a 386
        bits    16
        org     0x7C00

; ---- Fixed places in low memory (segment 0) -----------------------------------------
MEM_CELL        equ 0x0500          ; the memory operand: read by loads, written by stores
HDR_BUF         equ 0x9000          ; the header sector
CASE_BUF        equ 0xA000          ; one batch of cases
OUT_BUF         equ 0xB000          ; one batch of outcomes

; ---- Record formats (the image writer reads these sizes from INFO below) ------------
; The x87 state as FRSTOR reads it and FNSAVE writes it in real mode, 94 bytes: the
; control, status and tag words, the instruction and operand pointers (8 bytes from
; offset 6), then the eight registers in stack order, st(0) first.
STATE_SIZE      equ 94
STATE_POINTERS  equ 6

CASE_SIZE       equ 128
C_CODE          equ 0               ; 4 instruction bytes, NOP-padded
C_NEEDS         equ 4               ; what the instruction needs (NEEDS_*)
C_FLAGS         equ 6               ; FLAGS before the instruction (POPF)
C_MEM           equ 8               ; 10 bytes for MEM_CELL
C_STATE         equ 32              ; the x87 state before (FRSTOR)

OUTCOME_SIZE    equ 128
O_STATUS        equ 0               ; ST_* below
O_FLAGS         equ 2               ; the arithmetic flags after (PUSHF)
O_MEM           equ 4               ; MEM_CELL after, 10 bytes
O_AX            equ 14              ; AX after (FNSTSW AX; zero before)
O_STATE         equ 16              ; the x87 state after (FNSAVE), pointers cleared

ARITHMETIC      equ 0x08D5          ; OF SF ZF AF PF CF: what the Linux sweep reads

BATCH           equ 32              ; cases a batch: 32 * 128 bytes = 8 sectors
BATCH_SECTORS   equ BATCH * CASE_SIZE / 512

NEEDS_NOTHING   equ 0
NEEDS_P6        equ 1               ; FCOMI, FUCOMI, FCMOV: CPUID says CMOV and FPU
NEEDS_SSE3      equ 2               ; FISTTP: CPUID says SSE3
NEEDS_387       equ 3               ; FUCOM, FPREM1, FSIN ...: always met, the runner
                                    ; stops on an 8087 or 287
NEEDS_LINUX     equ 4               ; left to the Linux sweep: an unmasked exception (real
                                    ; mode would take it to IRQ 13 and the BIOS), or a
                                    ; state image, whose real-mode layout is another
NEEDS_PADDING   equ 0xFF            ; fills the last batch; never run

ST_NOT_RUN      equ 0
ST_RAN          equ 1
ST_INVALID      equ 2               ; the processor raised invalid opcode (INT 6)
ST_NO_P6        equ 3               ; skipped: no FCOMI/FCMOV before the P6
ST_NO_SSE3      equ 4               ; skipped: no FISTTP before SSE3
ST_LINUX        equ 5               ; skipped: the Linux sweep runs it

; ---- The header sector ---------------------------------------------------------------
HDR_MAGIC       equ 0               ; "CPSWHDR2"
HDR_CASES       equ 20              ; dword: cases in all (the last batch padded)
HDR_BATCHES     equ 16              ; dword: batches
HDR_CASES_LBA   equ 24              ; dword
HDR_OUT_LBA     equ 28              ; dword
HDR_DONE        equ 32              ; dword: batches whose outcomes are on the disk
HDR_CPU         equ 128             ; byte: 0 8086 class, 1 286 class, 2 386 or later
HDR_FPU         equ 129             ; byte: 0 none, 1 8087/287, 2 387 or later
HDR_HAS_CPUID   equ 130             ; byte
HDR_FAMILY      equ 131             ; byte: 3 or 4 without CPUID (AC flag), else CPUID's
HDR_VENDOR      equ 132             ; 12 bytes, CPUID leaf 0
HDR_SIGNATURE   equ 144             ; dword, CPUID leaf 1 EAX
HDR_EDX         equ 148             ; dword, CPUID leaf 1 EDX
HDR_ECX         equ 152             ; dword, CPUID leaf 1 ECX
HDR_BOOTS       equ 156             ; word: how many times the runner started
HDR_STATE       equ 158             ; byte: STATE_*
STATE_RUNNING   equ 1
STATE_DONE      equ 2
STATE_STOPPED   equ 3               ; no 386, no coprocessor, or an 8087/287

; =======================================================================================
; The boot sector: the BIOS loads it at 0000:7C00 with the boot drive in DL.
; =======================================================================================
start:
        jmp     short boot
        nop
; What the image writer reads from here, at offset 3.
info:
        db      'CPSWRUN2'                      ; magic and format version
        dw      SECTORS                         ; the runner's sectors, boot sector included
        dw      MEM_CELL, 0
        dw      CASE_SIZE, OUTCOME_SIZE, BATCH

boot:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        jmp     0:.cs_zero                      ; some BIOSes enter at 07C0:0000
.cs_zero:
        mov     [drive], dl
        ; The geometry the BIOS gives this drive; a floppy BIOS that does not answer
        ; keeps the 1.44 MB defaults.
        mov     ah, 8
        xor     di, di                          ; ES:DI = 0 works round old BIOS bugs
        int     0x13
        mov     ax, 0                           ; a floppy's answer moves ES to its table
        mov     es, ax
        jc      .load
        and     cx, 0x3F
        jz      .load
        mov     [spt], cx
        mov     dl, dh
        xor     dh, dh
        inc     dx
        mov     [heads], dx
.load:
        ; Load the rest of the runner right behind this sector, one sector at a time.
        mov     bx, 0x7E00
        mov     ax, 1
.next:
        cmp     ax, SECTORS
        jae     main
        push    ax
        xor     dx, dx
        mov     si, 0x0201                      ; read one sector
        call    disk_io
        pop     ax
        jc      boot_failed
        add     bx, 512
        inc     ax
        jmp     short .next

boot_failed:
        mov     si, msg_disk_error
        call    print
.halt:  hlt
        jmp     short .halt

; disk_io: one sector between memory at ES:BX and the disk at LBA DX:AX.
; SI = 0x0201 to read, 0x0301 to write. Carry set if five tries failed.
; Floppies fail now and then while the motor spins up: reset and try again.
disk_io:
        push    cx
        push    dx
        push    di
        div     word [spt]                      ; AX = track, DX = sector - 1
        mov     cl, dl
        inc     cl
        xor     dx, dx
        div     word [heads]                    ; AX = cylinder, DX = head
        mov     ch, al
        push    cx
        mov     cl, 6
        shl     ah, cl                          ; cylinder bits 8-9 go to CL bits 6-7
        pop     cx
        or      cl, ah
        mov     dh, dl
        mov     dl, [drive]
        mov     di, 5
.try:
        mov     ax, si
        push    dx
        int     0x13
        pop     dx
        jnc     .done
        xor     ah, ah                          ; reset the controller, then again
        int     0x13
        dec     di
        jnz     .try
        stc
.done:
        pop     di
        pop     dx
        pop     cx
        ret

; print: the zero-ended text at DS:SI through the BIOS teletype.
print:
        push    ax
        push    bx
.char:
        lodsb
        or      al, al
        jz      .end
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     short .char
.end:
        pop     bx
        pop     ax
        ret

drive   db 0
spt     dw 18
heads   dw 2
msg_disk_error db 'cpsweep: cannot read this disk.', 13, 10, 0

        times   446 - ($ - $$) db 0
; One partition over the whole disk, marked active: some BIOSes boot a USB stick or
; hard disk only when its first sector holds a partition table.
        db      0x80, 0, 1, 0, 0x7F, 0xFE, 0xFF, 0xFF
        dd      0, 0x7FFFFFFF
        times   510 - ($ - $$) db 0
        dw      0xAA55

; =======================================================================================
; The runner.
; =======================================================================================
main:
        mov     ax, 0x0003                      ; 80 x 25 text, cleared
        int     0x10
        mov     si, msg_title
        call    print

        ; Invalid opcode (INT 6) marks the case and goes on; device not available
        ; (INT 7) means there is no coprocessor the processor will talk to.
        cli
        mov     word [6 * 4], int6
        mov     word [6 * 4 + 2], 0
        mov     word [7 * 4], int7
        mov     word [7 * 4 + 2], 0
        sti

        ; The header, or nothing to do.
        call    read_header
        jc      boot_failed
        mov     si, HDR_BUF + HDR_MAGIC
        mov     di, hdr_magic
        mov     cx, 8
        repe    cmpsb
        je      .have_header
        mov     si, msg_no_cases
        jmp     stop_no_write
.have_header:
        inc     word [HDR_BUF + HDR_BOOTS]

        ; The processor, as cptest finds it: the 8086 does not reduce a shift count
        ; to five bits, and the 286 in real mode cannot set FLAGS bits 12-15.
        mov     ax, 0xFFFF
        mov     cl, 0x41
        shl     ax, cl
        mov     bl, 0
        or      ax, ax
        jz      .processor_known
        pushf
        pop     ax
        mov     dx, ax
        or      ax, 0xF000
        push    ax
        popf
        pushf
        pop     ax
        push    dx
        popf
        mov     bl, 1
        test    ax, 0xF000
        jz      .processor_known
        mov     bl, 2
.processor_known:
        mov     [HDR_BUF + HDR_CPU], bl
        cmp     bl, 2
        je      detect_coprocessor
        mov     si, msg_needs_386
        jmp     stop

        cpu     386
detect_coprocessor:
        ; The coprocessor, as cptest finds it: store the status word after an
        ; initialisation over a value that is not zero; only a coprocessor clears its
        ; low byte. Up to four tries.
        mov     cx, 4
        mov     ax, 2                           ; the processor class, as cptest leaves it
.try:
        fninit
        fnstsw  ax
        or      al, al
        jz      fpu_present
        loop    .try
no_coprocessor:
        mov     byte [HDR_BUF + HDR_FPU], 0
        mov     si, msg_no_fpu
        jmp     stop
fpu_present:
        ; -infinity equal to +infinity: the projective closure of the 8087 and 287.
        fninit
        fld1
        fldz
        fdivp   st1, st0
        fld     st0
        fchs
        fcompp
        fnstsw  ax
        fninit
        mov     byte [HDR_BUF + HDR_FPU], 1
        test    ah, 0x40                        ; C3
        mov     si, msg_287
        jnz     stop
        mov     byte [HDR_BUF + HDR_FPU], 2

        ; CPUID where the ID flag can be changed; without it, the AC flag tells a 486
        ; from a 386.
        pushfd
        pop     eax
        mov     edx, eax
        xor     eax, 1 << 21
        push    eax
        popfd
        pushfd
        pop     eax
        push    edx
        popfd
        xor     eax, edx
        test    eax, 1 << 21
        jnz     .cpuid
        mov     byte [HDR_BUF + HDR_HAS_CPUID], 0
        xor     eax, 1 << 18
        push    eax
        popfd
        pushfd
        pop     eax
        push    edx
        popfd
        xor     eax, edx
        mov     byte [HDR_BUF + HDR_FAMILY], 3
        test    eax, 1 << 18
        jz      .identified
        mov     byte [HDR_BUF + HDR_FAMILY], 4
        jmp     short .identified
.cpuid:
        mov     byte [HDR_BUF + HDR_HAS_CPUID], 1
        xor     eax, eax
        cpu     586                             ; only reached where CPUID exists
        cpuid
        mov     [HDR_BUF + HDR_VENDOR], ebx
        mov     [HDR_BUF + HDR_VENDOR + 4], edx
        mov     [HDR_BUF + HDR_VENDOR + 8], ecx
        or      eax, eax
        jz      .identified
        mov     eax, 1
        cpuid
        cpu     386
        mov     [HDR_BUF + HDR_SIGNATURE], eax
        mov     [HDR_BUF + HDR_EDX], edx
        mov     [HDR_BUF + HDR_ECX], ecx
        shr     eax, 8
        and     al, 0x0F
        mov     [HDR_BUF + HDR_FAMILY], al
        ; FCOMI and FCMOV came with CMOV in the P6; FISTTP with SSE3.
        and     edx, (1 << 15) | 1
        cmp     edx, (1 << 15) | 1
        jne     .no_p6
        mov     byte [have_p6], 1
.no_p6:
        and     cl, 1
        mov     [have_sse3], cl
.identified:
        call    show_processor
        mov     byte [HDR_BUF + HDR_STATE], STATE_RUNNING
        call    write_header
        jc      boot_failed

; ---- The batches -----------------------------------------------------------------------
run_batches:
        mov     eax, [HDR_BUF + HDR_DONE]
        cmp     eax, [HDR_BUF + HDR_BATCHES]
        jae     finished
        call    show_progress
        ; Read the batch's cases.
        mov     eax, [HDR_BUF + HDR_DONE]
        imul    eax, eax, BATCH_SECTORS
        push    eax
        add     eax, [HDR_BUF + HDR_CASES_LBA]
        mov     bx, CASE_BUF
        mov     si, 0x0201
        call    transfer_batch
        jc      disk_failed
        ; Run them; every outcome starts as zeros.
        mov     di, OUT_BUF
        mov     cx, BATCH * OUTCOME_SIZE / 2
        xor     ax, ax
        rep     stosw
        mov     bx, CASE_BUF
        mov     di, OUT_BUF
.case:
        call    run_case
        add     bx, CASE_SIZE
        add     di, OUTCOME_SIZE
        cmp     bx, CASE_BUF + BATCH * CASE_SIZE
        jb      .case
        ; Write the outcomes, then record the batch as done: in this order, a
        ; batch is only counted once its outcomes are on the disk.
        pop     eax
        add     eax, [HDR_BUF + HDR_OUT_LBA]
        mov     bx, OUT_BUF
        mov     si, 0x0301
        call    transfer_batch
        jc      disk_failed
        inc     dword [HDR_BUF + HDR_DONE]
        call    write_header
        jc      disk_failed
        jmp     run_batches

finished:
        call    show_progress
        mov     byte [HDR_BUF + HDR_STATE], STATE_DONE
        call    write_header
        jc      disk_failed
        ; Read the header back: it checks the write, and an emulator that buffers
        ; its image file writes out what it holds before the next read.
        call    read_header
        jc      disk_failed
        cmp     byte [HDR_BUF + HDR_STATE], STATE_DONE
        jne     disk_failed
        mov     si, msg_done
        call    print
        jmp     halt

disk_failed:
        mov     si, msg_write_error
        call    print
        jmp     halt

; stop: the run cannot go on (message at SI); the header says why, for --judge.
        cpu     8086
stop:
        mov     byte [HDR_BUF + HDR_STATE], STATE_STOPPED
        push    si
        call    write_header
        pop     si
stop_no_write:
        call    print
halt:
        mov     si, msg_off
        call    print
.forever:
        hlt
        jmp     short .forever

; The header sector, in and out: it sits right behind the runner.
read_header:
        mov     si, 0x0201
        jmp     short header_io
write_header:
        mov     si, 0x0301
header_io:
        mov     ax, SECTORS
        xor     dx, dx
        mov     bx, HDR_BUF
        jmp     disk_io

        cpu     386
; transfer_batch: BATCH_SECTORS sectors from LBA EAX, at BX, SI as for disk_io.
transfer_batch:
        mov     cx, BATCH_SECTORS
.sector:
        push    eax
        mov     edx, eax
        shr     edx, 16
        call    disk_io
        pop     eax
        jc      .end
        inc     eax
        add     bx, 512
        loop    .sector
        clc
.end:
        ret

; ---- One case --------------------------------------------------------------------------
; run_case: the case at BX, its outcome at DI (zeros so far).
run_case:
        mov     al, [bx + C_NEEDS]
        cmp     al, NEEDS_PADDING
        je      case_return
        cmp     al, NEEDS_P6
        jne     .not_p6
        cmp     byte [have_p6], 0
        jne     .not_p6
        mov     byte [di + O_STATUS], ST_NO_P6
        ret
.not_p6:
        cmp     al, NEEDS_SSE3
        jne     .not_sse3
        cmp     byte [have_sse3], 0
        jne     .runs
        mov     byte [di + O_STATUS], ST_NO_SSE3
        ret
.not_sse3:
        cmp     al, NEEDS_LINUX
        jne     .runs
        mov     byte [di + O_STATUS], ST_LINUX
        ret
.runs:
        ; The instruction into its slot, the memory operand into its cell.
        mov     eax, [bx + C_CODE]
        mov     [slot], eax
        mov     eax, [bx + C_MEM]
        mov     [MEM_CELL], eax
        mov     eax, [bx + C_MEM + 4]
        mov     [MEM_CELL + 4], eax
        mov     ax, [bx + C_MEM + 8]
        mov     [MEM_CELL + 8], ax
        mov     [case_outcome], di
        mov     [case_sp], sp
        ; A jump empties the prefetch queue of the 386 and 486, which may still hold
        ; the slot's old bytes.
        jmp     short .go
.go:
        xor     ax, ax                          ; AX for FNSTSW AX, zero as under Linux
        push    word [bx + C_FLAGS]
        popf
        frstor  [bx + C_STATE]
slot:
        nop
        nop
        nop
        nop
        mov     [di + O_AX], ax
        pushf
        fnsave  [di + O_STATE]                  ; the whole state; the unit is reset
        pop     ax
        and     ax, ARITHMETIC
        mov     [di + O_FLAGS], ax
        ; The pointers are real-mode addresses here and 64-bit ones under Linux: the
        ; sweep does not compare them, and cleared they leave the bytes comparable.
        xor     eax, eax
        mov     [di + O_STATE + STATE_POINTERS], eax
        mov     [di + O_STATE + STATE_POINTERS + 4], eax
        mov     eax, [MEM_CELL]
        mov     [di + O_MEM], eax
        mov     eax, [MEM_CELL + 4]
        mov     [di + O_MEM + 4], eax
        mov     ax, [MEM_CELL + 8]
        mov     [di + O_MEM + 8], ax
        mov     byte [di + O_STATUS], ST_RAN
case_end:
        mov     word [case_outcome], 0
case_return:
        ret

; INT 6, invalid opcode: the instruction in the slot does not exist on this processor
; (or emulator). Drop the exception's frame, record it, and go on with the next case.
int6:
        xor     ax, ax
        mov     ds, ax
        mov     di, [case_outcome]
        or      di, di
        jz      .outside
        mov     sp, [case_sp]
        sti
        fninit
        mov     byte [di + O_STATUS], ST_INVALID
        jmp     case_end
.outside:
        mov     si, msg_fault
        jmp     stop_no_write

; INT 7, device not available: the processor has no coprocessor it will use.
int7:
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        jmp     no_coprocessor

; ---- The screen ------------------------------------------------------------------------
; show_processor: what the runner found, on the third line.
show_processor:
        mov     si, msg_processor
        call    print
        cmp     byte [HDR_BUF + HDR_HAS_CPUID], 0
        je      .no_cpuid
        mov     si, msg_cpuid
        call    print
        mov     cx, 12
        mov     si, HDR_BUF + HDR_VENDOR
.vendor:
        lodsb
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        loop    .vendor
        jmp     short .family
.no_cpuid:
        mov     si, msg_no_cpuid
        call    print
.family:
        mov     si, msg_family
        call    print
        movzx   eax, byte [HDR_BUF + HDR_FAMILY]
        call    print_number
        mov     si, msg_crlf
        call    print
        mov     si, msg_skips
        cmp     byte [have_p6], 0
        je      .print_skips
        cmp     byte [have_sse3], 0
        je      .print_skips
        mov     si, msg_crlf
.print_skips:
        call    print
        mov     si, msg_running
        jmp     print

; show_progress: "batch N of M" on a fixed line, redrawn in place.
show_progress:
        mov     ah, 2
        mov     bh, 0
        mov     dx, 0x0800                      ; row 8, column 0
        int     0x10
        mov     si, msg_batch
        call    print
        mov     eax, [HDR_BUF + HDR_DONE]
        call    print_number
        mov     si, msg_of
        call    print
        mov     eax, [HDR_BUF + HDR_BATCHES]
        call    print_number
        mov     si, msg_batches
        call    print
        mov     eax, [HDR_BUF + HDR_DONE]
        imul    eax, eax, BATCH
        cmp     eax, [HDR_BUF + HDR_CASES]
        jbe     .cases
        mov     eax, [HDR_BUF + HDR_CASES]
.cases:
        call    print_number
        mov     si, msg_of
        call    print
        mov     eax, [HDR_BUF + HDR_CASES]
        call    print_number
        mov     si, msg_cases
        jmp     print

; print_number: EAX in decimal.
print_number:
        mov     ebx, 10
        xor     cx, cx
.divide:
        xor     edx, edx
        div     ebx
        push    dx
        inc     cx
        or      eax, eax
        jnz     .divide
.digit:
        pop     ax
        add     al, '0'
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        loop    .digit
        ret

hdr_magic       db 'CPSWHDR2'
have_p6         db 0
have_sse3       db 0
case_outcome    dw 0
case_sp         dw 0

msg_title       db 'cpsweep: the x87 sweep, run from this disk', 13, 10, 13, 10, 0
msg_processor   db 'Processor: 386 or later, coprocessor 387 or later, ', 0
msg_cpuid       db 'CPUID ', 0
msg_no_cpuid    db 'no CPUID', 0
msg_family      db ', family ', 0
msg_crlf        db 13, 10, 0
msg_skips       db 'Instructions this processor lacks (FCOMI, FUCOMI, FCMOV before the P6;', 13, 10
                db 'FISTTP before SSE3) are skipped.', 13, 10, 0
msg_running     db 13, 10, 'Running the cases. The outcomes go onto this disk after each batch;', 13, 10
                db 'if the run is stopped, booting this disk again goes on from there.', 13, 10, 0
msg_batch       db 'Batch ', 0
msg_of          db ' of ', 0
msg_batches     db ' done, cases ', 0
msg_cases       db ' ', 0
msg_done        db 13, 10, 13, 10, 'Done: the outcomes are on this disk. Judge them with', 13, 10
                db '  cpsweep --judge IMAGE', 13, 10, 0
msg_off         db 13, 10, 'The computer may be switched off.', 13, 10, 0
msg_no_cases    db 'This disk holds no cases: write it with cpsweep --image.', 13, 10, 0
msg_needs_386   db 'This runner needs a 386 or later processor.', 13, 10, 0
msg_no_fpu      db 'No coprocessor found: there is nothing to run the cases on.', 13, 10, 0
msg_287         db 'The coprocessor is an 8087 or 287, which this runner does not judge.', 13, 10, 0
msg_write_error db 13, 10, 'cpsweep: cannot write this disk (is it write-protected?).', 13, 10, 0
msg_fault       db 'cpsweep: invalid opcode outside a case: the runner is broken.', 13, 10, 0

        times   (512 - ($ - $$) % 512) % 512 db 0
SECTORS equ ($ - $$) / 512
