; A drive program that reads the disk itself, as disk-copy programs do, with no job of the DOS:
; it waits for SYNC on VIA 2 port B, takes the GCR bytes from port A on byte-ready (the V flag,
; through the 6502's SO pin), and steps the head with the stepper phases. With interrupts
; disabled the drive's own controller stays out of the way.
;
; It reads the first 8 GCR bytes of 16 headers that pass under the head on its track (track 18,
; where the DOS left it), steps two half-tracks inward, reads 16 headers there (track 19), and
; returns to the DOS with the head left on track 19 and the motor, LED and density bits as it
; found them.

        .setcpu "6502"

DiskPort    = $1C00     ; VIA 2 port B: 0-1 stepper phase, 2 motor, 3 LED, 5-6 density, 7 SYNC in
DiskData    = $1C01     ; VIA 2 port A: the GCR byte latched at byte-ready
DiskPcr     = $1C0C
Headers     = $0480     ; 16 headers of 8 bytes a track, two tracks: $0480-$057F
HeaderCount = 16
HeaderMark  = $52       ; the first GCR byte of a header block ($08)
ReadMode    = $EE       ; CB2 high (read), CA2 high (byte-ready to SO)
Zone2       = $40       ; density for tracks 18-24
Motor       = $04
Led         = $08

        .segment "CODE"

start:  sei
        lda DiskPort
        sta found
        and #<~$60
        ora #Zone2 | Motor | Led
        sta DiskPort
        lda DiskPcr
        ora #ReadMode
        sta DiskPcr
        ldx #0
        jsr readHeaders
        jsr stepIn
        jsr stepIn
        jsr readHeaders
        lda found               ; the DOS's bits back, the head where it is now
        and #<~$03
        sta found
        lda DiskPort
        and #$03
        ora found
        sta DiskPort
        cli
        rts

; HeaderCount headers from Headers+X on; X goes on past them.
readHeaders:
        ldy #HeaderCount
nextSync:
        bit DiskPort
        bmi nextSync            ; bit 7 is 0 while the head is in a sync
        lda DiskData
        clv
:       bvc :-                  ; the first byte after the sync
        clv
        lda DiskData
        cmp #HeaderMark
        bne nextSync            ; a data block's: on to the next sync
        sta Headers,x
        inx
moreBytes:
:       bvc :-
        clv
        lda DiskData
        sta Headers,x
        inx
        txa
        and #$07
        bne moreBytes
        dey
        bne nextSync
        rts

; Half a track inward: the next stepper phase.
stepIn: lda DiskPort
        clc
        adc #1
        and #$03
        sta phase
        lda DiskPort
        and #<~$03
        ora phase
        sta DiskPort
        rts

found:  .byte 0
phase:  .byte 0

        .assert * <= Headers, error, "the program ends below the headers it reads"
