; The drive side of the disk reader: a program that Rivlane writes into the 1541's RAM at $0300
; and starts once a track with a memory-execute command that names the track and the sectors it
; still wants. It reads the disk itself, the way the DOS's own read does but without the job
; queue: it takes the next wanted sector whose header passes the head, whatever the order, reads
; its data block as it stands on the disk (GCR, decoded on the PC) and sends it with the paced
; transfer. So a sector costs its own slot and its frame, where a job costs a controller pass,
; the header window and 25 ms of decoding.
;
; Every run sends exactly one frame for each wanted sector, so that the PC always knows how many
; come: a sector read, or, once the reader has given up on the track (no wanted header in two
; revolutions' worth of syncs, or no sync at all), a frame that says so. A frame is 339 bytes:
;   0       the XOR of bytes 1-338, the link's check
;   1       what the reader saw: 1 a sector read, 2 no wanted header found, 3 no sync
;   2-3     the DOS's own copy of the disk's ID, which its jobs compare a header's with
;   4-13    the header's ten GCR bytes (whatever they hold when none was found)
;   14-338  the data block's 325 GCR bytes, as read after the sync that followed the header
; The PC checks the header (track, sector, ID, checksum) and the data block (its mark and
; checksum) and has every sector that did not read cleanly read again through the DOS's own job.
; The cycle counts in the comments are the 6502's at 1 MHz, one cycle a microsecond.

        .setcpu "6502"

SerialPort  = $1800     ; VIA 1 port B: 0 DATA in, 1 DATA out, 2 CLK in, 3 CLK out,
                        ; 4 ATN acknowledge, 7 ATN in
SerialAtnLatch = $1801  ; VIA 1 port A: reading it clears the ATN edge flag (CA1)
SerialDdr   = $1802
DiskPort    = $1C00     ; VIA 2 port B: 0-1 stepper phase, 2 motor, 3 LED, 5-6 density,
                        ; 7 SYNC (0 while the head is in a sync)
DiskData    = $1C01     ; VIA 2 port A: the byte read, latched at byte-ready, which also sets V
DiskControl = $1C0C     ; VIA 2 PCR: CA2 high lets byte-ready set V (the DOS clears it after
                        ; each of its controller's passes)
JobCode     = $03       ; buffer 3's job code; the controller puts the result in its place
JobTrack    = $0C
DiskId      = $12       ; the DOS's master copy of the disk's ID
DriveState  = $20       ; the controller's: $20 motor running, $10 timing out, $40 stepping,
                        ; $80 spinning up, 0 off
DriveTrack  = $22       ; the track the controller takes the head to be on
AtnPending  = $7C       ; set by the DOS's interrupt for an ATN it has not served yet
Buffer      = $0600     ; buffer 3

ClkIn       = $04
LedOn       = $08
DosDdr      = $1A       ; DATA out, CLK out and ATN acknowledge are outputs, as the DOS has them
SeekJob     = $B0
HeaderMark  = $52       ; a header's first GCR byte: its block mark $08 and the checksum's top bit
Running     = $20       ; DriveState with the motor up to speed and the head still
SyncWait    = 15        ; rounds of 2.8 ms: about 42 ms for a sync
StepWait    = 3         ; rounds of 1.28 ms after each half-track step
LastTrack   = 35        ; no step ahead after it

; Zero page: the controller's header work area, which only its own jobs use, with interrupts
; disabled all the time the reader uses it.
xorAcc      = $24
temp        = $25
remaining   = $27       ; frames still to send
budget      = $28       ; syncs still to look at for the next wanted header
lost        = $29       ; why the reader gave up on the track, 0 while it has not
sectors     = $2A       ; the track's sector count
steps       = $2B       ; half-tracks still to step, inward positive
sector      = $2C
savedPort   = $2D       ; the serial port's outputs as the run found them

; The frame.
Frame       = $05AD
FrameXor    = Frame
FrameKind   = Frame + 1
FrameId     = Frame + 2
FrameHeader = Frame + 4
FrameData   = Frame + 14
DataPage    = FrameData & $FF00

        .assert FrameData + 325 = Buffer + $100, error, "the frame ends with buffer 3"

; The run's parameters follow the address of its memory-execute command, in the DOS's command
; buffer: the track, a map of the sectors wanted (bit s of byte s / 8), the zone's bit rate (as
; VIA 2 port B bits 5-6 select it) and its sector count.
ParamTrack  = $0205
ParamWanted = $0206
ParamDensity = $0209
ParamSectors = $020A
; One byte a sector (1 wanted), in the command buffer beyond the command, which the DOS leaves
; alone while the reader runs.
wanted      = $0210

        .export Entry, ParamTrack, ParamWanted, ParamDensity, ParamSectors
        .export FrameLength, PageBreak, PageAfter, KindAt, IdAt, HeaderAt, DataAt
        .export PacedAnswer, PacedAfter1, PacedAfter2, PacedAfter3, PacedAfter4
        .export PacedEndAfter, PacedEndBound

FrameLength = FrameData + 325 - Frame
PageBreak   = Buffer - Frame    ; the byte whose first step comes after the page changes
KindAt      = FrameKind - Frame
IdAt        = FrameId - Frame
HeaderAt    = FrameHeader - Frame
DataAt      = FrameData - Frame
; Work from the last step of the page's last byte to the first poll of the next page: the loop's
; end 2 + 2, the return 6, 2 + 4 + 2, the call 6, the byte 4 + 2 + 2.
PageAfter   = 32 + 11

        .segment "CODE"

Entry:
        jsr placeHead
        sei
        lda DiskControl
        ora #$0E
        sta DiskControl
        jsr selectZone
        jsr unpackWanted
        lda #0
        sta lost
        lda remaining
        beq done
nextFrame:
        jsr findSector
        lda remaining
        cmp #1
        bne :+
        jsr stepAhead
:       jsr sendFrame
        dec remaining
        bne nextFrame
        jsr stepAhead
        lda ParamTrack
        cmp #LastTrack
        bcs done
        adc #1
        sta DriveTrack                  ; the DOS's next job starts from where the head is
done:
        lda DiskControl
        and #<~$02
        sta DiskControl
        jmp portRestore

; ---- The head ----
; With the motor up to speed the reader steps the head itself, half a track at a time; otherwise
; (the motor off, spinning up, or the controller stepping) one seek job takes it there: the DOS
; starts the motor and moves the head, and keeps its own state as it wants it. The run that
; sends a track's last frame steps on to the next track, half a track before that frame and half
; after it, so that the head moves while the frame goes out and has settled by the time the PC's
; next command comes.
placeHead:
        lda DriveState
        and #$E0
        cmp #Running
        beq :+
        lda ParamTrack
        sta JobTrack
        lda #SeekJob
        sta JobCode
        cli
:       lda JobCode                     ; no job: the seek's result, or the DOS's last one
        bmi :-
        lda ParamTrack
        sec
        sbc DriveTrack
        asl a
        sta steps
        beq :++
:       jsr halfStep
        bne :-
:       rts

; Half a track inward (stepper phase + 1) when there is a next track.
stepAhead:
        lda ParamTrack
        cmp #LastTrack
        bcs :-
        lda #1
        sta steps
        ; falls through

; Half a track toward the track, then the stepper's time; Z set once there.
halfStep:
        ldx DiskPort
        lda steps
        bmi :+
        inx
        inx
        dec steps
        dec steps
:       dex
        inc steps
        txa
        eor DiskPort
        and #$03
        eor DiskPort
        sta DiskPort
        ldy #StepWait
        jsr delay
        lda steps
        rts

; Y rounds of 1,280 cycles.
delay:
:       ldx #0
:       dex
        bne :-
        dey
        bne :--
        rts

; The bit rate of the track's zone (port B bits 5-6) and its sector count, as the PC sends them.
selectZone:
        lda DiskPort
        and #$9F
        ora ParamDensity
        sta DiskPort
        lda ParamSectors
        sta sectors
        rts

; The map into one byte a sector (1 wanted), with the count: the map's three bytes shift right
; as one, sector 0's bit first. Sectors the track does not have are never wanted.
unpackWanted:
        ldx #0
        stx remaining
:       lsr ParamWanted+2
        ror ParamWanted+1
        ror ParamWanted
        lda #0
        rol a
        cpx sectors
        bcc :+
        lda #0
:       sta wanted,x
        clc
        adc remaining
        sta remaining
        inx
        cpx #24
        bne :--
        rts

; ---- The disk ----
; Waits up to about 42 ms for a sync: C clear with the first byte after it still to come (V
; clear), or C set when none came.
waitSync:
        ldy #SyncWait
        ldx #0
:       bit DiskPort                    ; 4
        bpl :+                          ; 2
        dex                             ; 2
        bne :-                          ; 3
        dey
        bne :-
        sec
        rts
:       lda DiskData
        clv
        clc
        rts

; The next frame's contents: the next wanted sector that passes the head, or why there is none.
findSector:
        lda lost
        bne notFound
        lda sectors
        asl a
        asl a
        adc #4
        sta budget                      ; two revolutions: each sector has two syncs
nextSync:
        dec budget
        beq noHeader
        jsr waitSync
        bcs noSync
:       bvc :-
        clv
        lda DiskData
        cmp #HeaderMark
        bne nextSync
        sta FrameHeader
        ldx #1
:       bvc :-                          ; 2  the header's other nine bytes, one every 26-32
        clv                             ; 2  cycles
        lda DiskData                    ; 4
        sta FrameHeader,x               ; 5
        inx                             ; 2
        cpx #10                         ; 2
        bne :-                          ; 3
        jsr headerSector                ; in the gap after the header (9 bytes, 234 cycles)
        cmp sectors
        bcs nextSync
        tax
        lda wanted,x
        beq nextSync
        stx sector
        jsr waitSync
        bcs noSync
        jsr readData
        ldx sector
        lda #0
        sta wanted,x
        lda #1
        jmp finishFrame
noHeader:
        lda #2
        .byte $2C                       ; BIT abs: steps over the next load
noSync:
        lda #3
        sta lost
notFound:
        pha
        lda #0                          ; the XOR of whatever the data bytes hold
        ldy #<FrameData
:       eor DataPage,y
        iny
        bne :-
:       eor Buffer,y
        iny
        bne :-
        sta xorAcc
        pla
        ; falls through

; The kind in A; the data bytes' XOR in xorAcc.
finishFrame:
        sta FrameKind
        lda DiskId
        sta FrameId
        lda DiskId+1
        sta FrameId+1
        ldx #DataAt - KindAt - 1
        lda xorAcc
:       eor FrameKind,x
        dex
        bpl :-
        sta FrameXor
        rts

; The data block's 325 GCR bytes, from the first byte after its sync, with their XOR: 24 cycles
; a byte, where the disk brings one every 26 (tracks 1-17) to 32 (31-35).
readData:
        lda #0
        sta xorAcc
        ldy #<FrameData
:       bvc :-                          ; 2
        clv                             ; 2
        lda DiskData                    ; 4
        sta DataPage,y                  ; 5
        eor xorAcc                      ; 3
        sta xorAcc                      ; 3
        iny                             ; 2
        bne :-                          ; 3
:       bvc :-
        clv
        lda DiskData
        sta Buffer,y
        eor xorAcc
        sta xorAcc
        iny
        bne :-
        rts
readDataEnd:

        .assert >readData = >readDataEnd, error, "a branch across a page would cost each byte a cycle"

; The sector number in the header's GCR: its fifth and sixth five-bit codes (the header begins
; with its mark $08, the checksum, the sector and the track), 16 or more when either is no GCR
; code.
headerSector:
        lda FrameHeader+2
        and #$0F
        sta temp
        lda FrameHeader+3
        asl a                           ; the top bit ends the fifth code
        rol temp
        lda FrameHeader+3
        lsr a
        lsr a
        and #$1F
        tax
        lda nybble,x
        ldx temp
        ldy nybble,x
        cpy #$10                        ; either no code: $FF, no sector of any track
        bcs :+
        sta temp
        tya
        asl a
        asl a
        asl a
        asl a
        ora temp
:       rts

; Five-bit GCR code to its four bits, $FF for the 16 values that are no code.
.macro nybbleOf code
        .if code = $0A
                .byte 0
        .elseif code = $0B
                .byte 1
        .elseif code = $12
                .byte 2
        .elseif code = $13
                .byte 3
        .elseif code = $0E
                .byte 4
        .elseif code = $0F
                .byte 5
        .elseif code = $16
                .byte 6
        .elseif code = $17
                .byte 7
        .elseif code = $09
                .byte 8
        .elseif code = $19
                .byte 9
        .elseif code = $1A
                .byte 10
        .elseif code = $1B
                .byte 11
        .elseif code = $0D
                .byte 12
        .elseif code = $1D
                .byte 13
        .elseif code = $1E
                .byte 14
        .elseif code = $15
                .byte 15
        .else
                .byte $FF
        .endif
.endmacro
nybble:
        .repeat 32, code
                nybbleOf code
        .endrep

; ---- The frame on the lines ----
; The PC's handshake, then the frame in two pages: $05AD-$05FF, and buffer 3.
sendFrame:
        jsr handshake
        jsr portSetup
        lda #>Frame
        sta pacedLoad+2
        ldx #<Frame
        lda #0
        sta SerialPort                  ; DATA released: ready for the PC's first step
        jsr pacedSend
        lda #>Buffer                    ; 2
        sta pacedLoad+2                 ; 4
        ldx #0                          ; 2
        jsr pacedSend                   ; 6
        jmp pacedEnd

        .include "serial.inc"
