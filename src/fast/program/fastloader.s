; The drive side of the high-speed transfer: a program that Rivlane writes into the 1541's RAM at
; $0400 with memory-write commands and starts with memory-execute commands. It reads a run of
; sectors of one track through the DOS's own job queue (buffer 3, $0600) and sends each one to
; the PC on CLK and DATA, two bits at a time, in one of two ways:
;
; - timed: after a handshake on CLK the 260 bytes of a sector follow without any acknowledgement;
;   each byte is six line states whose spacing only the drive's cycles set, and the PC samples
;   them at delays it tuned against a known pattern;
; - paced: the PC asks for every pair of bits by changing ATN, and the drive answers within a
;   bounded number of cycles (exported below, for the PC's waits); nothing moves on until the
;   PC asks again, so a PC that is held up only makes a step longer.
;
; Every sector goes out as the same 260-byte frame: the 256 data bytes, the job's result code,
; the XOR of those 257 bytes, and a 16-bit check in which every byte counts by its place (see
; gStep). The cycle counts in the comments are the 6502's at 1 MHz, one cycle a microsecond.

        .setcpu "6502"

SerialPort  = $1800     ; VIA 1 port B: 0 DATA in, 1 DATA out, 2 CLK in, 3 CLK out,
                        ; 4 ATN acknowledge, 7 ATN in
SerialAtnLatch = $1801  ; VIA 1 port A: reading it clears the ATN edge flag (CA1)
SerialDdr   = $1802
DiskPort    = $1C00     ; VIA 2 port B: bit 3 the activity LED
JobCode     = $03       ; buffer 3's job code; the controller puts the result in its place
JobTrack    = $0C
JobSector   = $0D
AtnPending  = $7C       ; set by the DOS's interrupt for an ATN it has not served yet
Buffer      = $0600     ; buffer 3

ClkIn       = $04
LedOn       = $08
ReadJob     = $80
DosDdr      = $1A       ; DATA out, CLK out and ATN acknowledge are outputs, as the DOS has them
PolyByte    = $87       ; x^8 + x^7 + x^2 + x + 1, the field in which gStep doubles

        .export ReadEntry, PatternEntry, PacedEntry
        .export ParamTrack, ParamSector, ParamCount, ParamStep
        .export PacedAnswer, PacedAfter1, PacedAfter2, PacedAfter3, PacedAfter4
        .export PacedTailAfter, PacedEndAfter, PacedEndBound

        .segment "CODE"

; ---- Entries ----
; A run's parameters come with the memory-execute command that starts it, after the address:
; the DOS keeps the command in its buffer at $0200 while the program runs, so the run reads them
; there (and steps the next sector in place), and one command per run is all the PC sends.
CommandBuffer = $0200
ParamTrack  = CommandBuffer + 5         ; the track
ParamSector = CommandBuffer + 6         ; the next sector; stepped after each sector
ParamCount  = CommandBuffer + 7         ; the sectors still to send
ParamStep   = CommandBuffer + 8         ; the step from one sector to the next

ReadEntry:      jmp timedRead           ; $0400: a run of sectors, timed
PatternEntry:   jmp timedPattern        ; $0403: 256 bytes of $66, timed, for the PC's tuning
PacedEntry:     jmp pacedRead           ; a run of sectors, paced
modulus:        .byte 0                 ; the run's sector count, the stepping's modulus
savedPort:      .byte 0                 ; the serial port's outputs as the run found them

        .assert ReadEntry = $0400, error, "the PC starts a timed run at $0400"
        .assert PatternEntry = $0403, error, "the PC starts the pattern at $0403"

; ---- The run ----
; Sectors come in the stepping order: next := next + step, less the count once it reaches it.
; The next sector's job is stored before interrupts come back after a transfer: the controller's
; pass that came due meanwhile then takes it at once, instead of finding the queue empty and the
; sector having to wait for the pass after (15 ms later, often too late for its header). From a
; sector's last byte to the next job in the queue: 36 cycles, then portRestore.
timedRead:
        lda #<timedSector
        .byte $2C                       ; BIT abs: steps over the next load
pacedRead:
        lda #<pacedSector
run:    sta sendSector+1                ; both in one page (asserted below)
        lda ParamCount
        sta modulus
        jsr storeJob
nextSector:
:       lda JobCode                     ; the controller replaces the job code with its result;
        bmi :-                          ; interrupts are enabled here, or no job would run
sendSector:
        jsr timedSector                 ; the transfer's own; leaves interrupts disabled
        lda ParamSector
        clc
        adc ParamStep
        cmp modulus
        bcc :+
        sbc modulus
:       sta ParamSector
        dec ParamCount
        beq lastSector
        jsr storeJob
        jsr portRestore
        jmp nextSector
lastSector:
        jmp portRestore

; 21 cycles with the call.
storeJob:
        lda ParamTrack
        sta JobTrack
        lda ParamSector
        sta JobSector
        lda #ReadJob
        sta JobCode
        rts

; 256 bytes of $66 in buffer 3 (about 3.3 ms), then a timed sector of them.
timedPattern:
        lda #$66
        ldy #0
:       sta Buffer,y
        iny
        bne :-
        jsr timedSector
        jmp portRestore

        .include "serial.inc"

; ---- The check ----
; The 16-bit check is an element of GF(65536), taken as pairs (hi, lo) over GF(256) with
; y^2 = y + 2. Each word of two bytes is folded in as c := c*y + hi*(y + 1) + lo, and after the
; last word c is multiplied by y twice. Since y has order 65535 and y + 1 = y^256, every byte of
; the frame has a weight of its own, different from every other's: two bytes changed in the same
; way anywhere in a frame always change the check (a sum of weights in GF(256) repeats 255
; places apart). On the pair: hi := hi ^ lo ^ word's hi, lo := 2*hi ^ word's hi ^ word's lo. The
; XOR of all bytes comes with it for the cost of one EOR. The state lives in the operands of
; foldWord's instructions. clearCheck: 22 cycles with the call.
clearCheck:
        lda #0
        sta xorOp+1
        sta gHi+1
        sta gLo+1
        rts

; The word's hi byte in hiOp, its lo byte in A; X is used. 53-54 cycles with the call.
foldWord:
hiOp:   eor #0                          ; 2  hi ^ lo of the word
        sta hlOp+1                      ; 4
xorOp:  eor #0                          ; 2
        sta xorOp+1                     ; 4
gHi:    lda #0                          ; 2
        asl a                           ; 2
        bcc :+                          ; 2/3
        eor #PolyByte                   ; 2
hlOp:
:       eor #0                          ; 2  2*hi ^ the word's hi ^ lo: the new lo
        tax                             ; 2
        lda gHi+1                       ; 4
gLo:    eor #0                          ; 2
        eor hiOp+1                      ; 4
        sta gHi+1                       ; 4
        stx gLo+1                       ; 4
        rts

; The frame's tail: the status and the XOR as the last word, then c := c*y twice. About 130
; cycles with the call.
foldTail:
        lda JobCode
        sta frameTail
        sta hiOp+1
        eor xorOp+1
        sta frameTail+1
        jsr foldWord
        ldy #2
mulY:   lda gHi+1
        asl a
        bcc :+
        eor #PolyByte
:       tax                             ; 2*hi
        lda gHi+1
        eor gLo+1
        sta gHi+1
        stx gLo+1
        dey
        bne mulY
        sta frameTail+2
        stx frameTail+3
        rts

frameTail:      .res 4                  ; status, XOR, check hi, check lo

; ---- The timed transfer ----
; A byte B (in A) is six writes to the serial port, their spacing fixed by the cycles between
; them: the start state $0A (both lines pulled), then the pairs (CLK, DATA) = (b3, b1), (b2, b0),
; (b7, b5), (b6, b4), then $00 (both released). Start to pair 1 8 cycles, to pair 2 8, to pair 3
; 16, to pair 4 8, to the stop 12. Between the stop and the next start the lines rest: 25 cycles
; after the first byte of a word, 73 after the second (the check).
timedSend:
        lda Buffer,y                    ; 4
        ldx #$0A                        ; 2
        stx SerialPort                  ; 4  start
        tax                             ; 2
        and #$0F                        ; 2
        sta SerialPort                  ; 4  pair 1, 8 after the start
        asl a                           ; 2
        and #$0F                        ; 2
        sta SerialPort                  ; 4  pair 2, 8 after pair 1
        txa                             ; 2
        lsr a                           ; 2
        lsr a                           ; 2
        lsr a                           ; 2
        lsr a                           ; 2
        and #$0F                        ; 2
        sta SerialPort                  ; 4  pair 3, 16 after pair 2
        asl a                           ; 2
        and #$0F                        ; 2
        sta SerialPort                  ; 4  pair 4, 8 after pair 3
        nop                             ; 2  pair 4 as long as pairs 1 and 3 and a half: the
        nop                             ; 2  fourth sample follows three chained delays
        nop                             ; 2
        lda #$00                        ; 2
        sta SerialPort                  ; 4  stop, 12 after pair 4
        tya                             ; 2
        lsr a                           ; 2
        bcs timedLo                     ; 2/3
        stx hiOp+1                      ; 4
        iny                             ; 2
        jmp timedSend                   ; 3
timedLo:
        txa                             ; 2
        jsr foldWord                    ; 53
        iny                             ; 2
        bne timedSend                   ; 3
        rts

; The data go out first, folded into the check as they go; the tail follows from buffer 3's last
; four bytes, which have gone out by then.
; DATA stays pulled from the answer until the first byte's start state pulls CLK as well: that
; is the PC's signal that the data begin.
timedSector:
        jsr handshake
        jsr portSetup
        jsr clearCheck
        tay                             ; from 0
        jsr timedSend
        jsr foldTail
        jsr tailIntoBuffer
        ldy #$FC
        jmp timedSend

; The frame's tail in place of buffer 3's last four bytes, once they have gone out. 69 cycles
; with the call.
tailIntoBuffer:
        ldy #3
:       lda frameTail,y
        sta Buffer+$FC,y
        dey
        bpl :-
        rts

; ---- The paced transfer ----
; The steps and their bounds are in serial.inc.

pacedSector:
        jsr clearCheck                  ; the check first, with the lines at rest: the steps
        tay                             ; then have nothing but the pairs to do (7.8 ms)
:       lda Buffer,y
        sta hiOp+1
        iny
        lda Buffer,y
        jsr foldWord
        iny
        bne :-
        jsr foldTail
        jsr handshake
        jsr portSetup
        ldx #0
        stx SerialPort                  ; DATA released: ready for the PC's first step
        jsr pacedSend
        jsr tailIntoBuffer
        ldx #$FC
        jsr pacedSend
        jmp pacedEnd

        .assert >timedSector = >pacedSector, error, "the run patches only the low byte"
