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

; ---- The serial port ----
; Right after the handshake, with DATA still pulled by the drive's answer. The direction register
; is the DOS's own ($1A: DATA out, CLK out and ATN acknowledge are outputs), set in case a
; program before changed it; the output register is kept as the run found it. Outputs read back
; as written. 26 cycles with the call.
portSetup:
        lda #DosDdr
        sta SerialDdr
        lda SerialPort
        and #<~$02                      ; the answer on DATA is the handshake's, not the port's
        sta savedPort
        rts

; Also clears the ATN edges that a paced transfer left, so that the DOS's interrupt does not take
; them for a command; an ATN that the PC pulls for its next command meanwhile stays pending (the
; PC may begin one as soon as it has the last byte). 47-52 cycles with the call.
portRestore:
        lda savedPort
        sta SerialPort
        lda SerialAtnLatch
        lda #0
        sta AtnPending
        lda SerialPort
        bpl :+
        inc AtnPending
:       jsr ledOff
        cli
        rts

; The PC pulls CLK when it is ready for a sector; the drive answers by pulling DATA and waits for
; CLK to be released, and keeps DATA pulled until the transfer says otherwise. The LED is lit
; while a sector is sent. Waits for the PC; from its release of CLK to the return 24 cycles
; at the most.
handshake:
        sei
        jsr ledOff
        lda #ClkIn
:       bit SerialPort
        beq :-
        ldx #$02                        ; the answer: DATA pulled (the port is the DOS's: all
        stx SerialPort                  ; released)
:       bit SerialPort
        bne :-
        lda #LedOn
        ora DiskPort
        sta DiskPort
        rts

; 18 cycles with the call.
ledOff:
        lda #<~LedOn
        and DiskPort
        sta DiskPort
        rts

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
; One byte in four steps. The PC pulls ATN for the first and third and releases it for the
; second and fourth; each answer sets ATN acknowledge to the level ATN has then, so that the
; acknowledge gate lets DATA be, or (steps 3 and 4, bit 1 clear) lets DATA show bit 4 of the
; value written, inverted while ATN is pulled:
;   step 1, B | $10:        CLK b3, DATA b1
;   step 2, (B << 1) & $0A: CLK b2, DATA b0
;   step 3, (B >> 1) & $18: CLK b4, DATA not b5
;   step 4, (B >> 3) & $18: CLK b6, DATA b7
; Each answer is on the lines by whichever comes later: 14 cycles after ATN changed (PacedAnswer:
; a change just after a poll's read is seen by the next read 7 cycles later, then the branch (2)
; and the store (4), whose write takes effect at the end of its cycle), or W + 11 cycles after the
; previous answer, where W is the work the drive has left after that answer before it polls
; again (a change that came meanwhile is seen by the first read: 4, then 2 and 4 again, and the
; cycle of the write). PacedAfter1-4 are those W + 11 for each step; the PC waits until both
; times have passed (adding the lines' settling), each counted from its own clock's reading of
; its change and of its previous wait's end, so that time the PC spends reading a step's lines
; is time the drive has for its work. X counts the bytes; Y keeps B.
;
; Work before each step's wait, counted from the store before it: before step 1 of the next
; byte 2 + 3 + 4 + 2 + 2 = 13 (14 after the ready store: the call and the byte), before step 2
; 6, before steps 3 and 4 8; on the way into the frame's tail, before its first step, 2 + 2 +
; 6 (the return) + 69 + 2 + 6 + 8 = 95. After the frame the PC pulls ATN once more (10 cycles of
; work after the last answer) and releases it, and the port is the DOS's again within
; PacedEndBound of that release: the poll (7), the branch, the load and the store.
PacedAnswer = 14
PacedAfter1 = 14 + 11
PacedAfter2 = 6 + 11
PacedAfter3 = 8 + 11
PacedAfter4 = 8 + 11
PacedTailAfter = 95 + 11
PacedEndAfter = 10 + 11
PacedEndBound = 7 + 2 + 4 + 4 + 1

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
        ; The last answer stays on the lines until the PC has read it: one more step, ATN pulled,
        ; lets go of CLK and DATA, and ATN released gives the port back.
:       bit SerialPort
        bpl :-
        lda #$10
        sta SerialPort
:       bit SerialPort
        bmi :-
        lda savedPort
        sta SerialPort
        rts

; Sends buffer 3 from X to its end.
pacedSend:
        lda Buffer,x                    ; 4
        tay                             ; 2
        ora #$10                        ; 2
:       bit SerialPort                  ; 4  wait for ATN pulled
        bpl :-                          ; 3/2
        sta SerialPort                  ; 4  step 1
        tya                             ; 2
        asl a                           ; 2
        and #$0A                        ; 2
:       bit SerialPort                  ; 4  wait for ATN released
        bmi :-                          ; 3/2
        sta SerialPort                  ; 4  step 2
        tya                             ; 2
        lsr a                           ; 2
        tay                             ; 2
        and #$18                        ; 2
:       bit SerialPort
        bpl :-
        sta SerialPort                  ; 4  step 3
        tya                             ; 2
        lsr a                           ; 2
        lsr a                           ; 2
        and #$18                        ; 2
:       bit SerialPort
        bmi :-
        sta SerialPort                  ; 4  step 4
        inx                             ; 2
        bne pacedSend                   ; 3
        rts

        .assert >timedSector = >pacedSector, error, "the run patches only the low byte"
