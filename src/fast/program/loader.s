; The drive side of the program upload: a small program that Rivlane writes into buffer 3 with
; memory-write commands and starts with a memory-execute command that names where the bytes go
; and how many come. It then takes them a bit at a time, paced by the PC: the PC puts a bit on
; DATA (pulled for 1) and then changes CLK, and the drive reads DATA with the read of the port
; that sees the change. After the bytes comes their check, two bytes; the drive answers by
; pulling DATA for 1.3 ms when what arrived fits it (a PC that misses the answer takes the
; upload as failed), and either way then gives the port back and returns to the DOS. A byte costs about 0.3 ms, where a memory-write command's costs 2.7.
;
; The PC's bounds: the read of the port that sees a change of CLK comes at most Poll
; cycles after the change, and no sooner than BitWork cycles after the read that saw the
; change before (ByteWork after a byte's last bit); the PC may put the next bit on DATA
; once that read must have been made. The check is Fletcher's, modulo 256: sum1 adds the bytes,
; sum2 adds sum1 after each, so that every byte counts by its place.

        .setcpu "6502"

SerialPort  = $1800     ; VIA 1 port B: 0 DATA in, 1 DATA out, 2 CLK in, 3 CLK out, 7 ATN in
ClkIn       = $04
DataOut     = $02
ClkOut      = $08

; Zero page: the controller's header work area, which only its own jobs use.
pointer     = $24
count       = $26       ; bytes still to come, two bytes
sum1        = $28
sum2        = $29
last        = $2A       ; CLK in as last seen
value       = $2B

; The parameters follow the memory-execute command's address in the DOS's command buffer.
ParamTarget = $0205
ParamCount  = $0207

        .export Entry, ParamTarget, ParamCount
        .export Poll, BitWork, ByteWork, AnswerBound

; A change just after a poll's read is seen by the next one, 14 cycles on; the read is the last
; cycle of the poll's first instruction.
Poll = 4 + 2 + 2 + 3 + 3
; From the read that saw a change to the next poll's read, within a byte: the poll's rest 2 + 2 +
; 3 + 2, the bit 3 + 2 + 2 + 5, the loop 2 + 3, the read 4.
BitWork = 9 + 12 + 5 + 4
; After a byte's last bit: the bit and the return 9 + 12 + 2 + 3 + 6, the byte
; stored and summed 2 + 6 + 2 + 3 + 3 + 2 + 3 + 3, the pointer and the count stepped (at the most
; 5 + 7 + 3 + 7 + 5 + 3 + 3 + 3), the call 6, the byte's start 2 and the read 4.
ByteWork = 32 + 24 + 36 + 12
; After the check's last bit, to its answer on DATA: the bit and the return 32, the compare and
; the store 3 + 2 + 2 + 4.
AnswerBound = 32 + 11

        .segment "CODE"

; Ready: CLK pulled (which nothing else on the bus does after a command) until the PC pulls
; DATA, then CLK let go and, once it reads so, the bits.
Entry:
        sei
        lda #ClkOut
        sta SerialPort
        ldx #3
:       lda ParamTarget,x
        sta pointer,x
        dex
        bpl :-
        inx
        stx sum1
        stx sum2
:       lda SerialPort
        lsr a
        bcc :-
        stx SerialPort
:       lda SerialPort
        and #ClkIn
        bne :-
        sta last
nextByte:
        jsr getByte
        ldy #0                          ; the poll keeps the port's read in Y
        sta (pointer),y
        clc
        adc sum1
        sta sum1
        clc
        adc sum2
        sta sum2
        inc pointer
        bne :+
        inc pointer+1
:       lda count
        bne :+
        dec count+1
:       dec count
        lda count
        ora count+1
        bne nextByte
        jsr getByte
        cmp sum1
        bne done
        jsr getByte
        cmp sum2
        bne done
        lda #DataOut                    ; what arrived fits: DATA pulled for 1.3 ms
        sta SerialPort
:       dex                             ; X is 0 after a byte
        bne :-
done:   stx SerialPort                  ; X is 0 after a byte and after the wait
        cli
        rts

; Eight bits, the first one lowest, into A; X is used.
getByte:
        ldx #8
poll:   lda SerialPort                  ; 4
        tay                             ; 2
        and #ClkIn                      ; 2
        cmp last                        ; 3
        beq poll                        ; 3/2
        sta last                        ; 3
        tya                             ; 2
        lsr a                           ; 2  DATA in: 1 while DATA is pulled
        ror value                       ; 5
        dex                             ; 2
        bne poll                        ; 3/2
        lda value                       ; 3
        rts                             ; 6
