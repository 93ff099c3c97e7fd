// The parallel-port serial bus link: port lines and timing base, byte transfer, addressing and
// channels.
#pragma once

#include <cstdint>

// ---- Port lines, timing base and connector probe ----
// The Kibra connector on the control port: a 1 on ATN, CLK or DATA pulls the line low, a 0 on
// RESET pulls it; reading the port back shows CLK and DATA as 1 while they are low, and ATN too.
constexpr uint8_t CableAtn = 0x01;
constexpr uint8_t CableClk = 0x02;
constexpr uint8_t CableReset = 0x04;
constexpr uint8_t CableData = 0x08;

extern uint16_t LptPort;         // base I/O address of the selected parallel port
extern uint16_t LptControlPort;  // always LptPort + 2, set with it
extern uint8_t ControlShadow;    // last byte written to the control port
extern uint32_t SpeedIndex;      // calibration passes per second of the DOS clock
extern uint16_t TuneStep;        // SpeedIndex / 256, at least 1

// The fast loader's drive program may be running in the drive: set by every "M-E" that starts
// it, cleared by the reset of initBus. A host that ends the run in the middle (a
// signal) resets the drive while it is set: the program may be waiting in its handshake, deaf to
// the bus.
extern volatile bool DriveProgramMayRun;

constexpr bool released = true;
constexpr bool pulled = false;

void setLptPort(uint16_t base);  // sets LptPort and LptControlPort together

void setAtn(bool isReleased);
void setClk(bool isReleased);
void setData(bool isReleased);
void setReset(bool isReleased);
bool dataReleased();
bool clkReleased();
// DATA and CLK as the most recent read of the lines saw them (a stable read or a bounded poll's
// last): both lines from the same reads, whichever of them was asked for.
bool lastDataReleased();
bool lastClkReleased();
void releaseAll();
void calibrateSpeed();
void initBus();
int probeConnector(uint16_t base);

// Bounded waits on the lines; the implementation's own helpers may sit on top of these.
void busyCount(uint32_t iterations);
// Bounded poll of one line on the control port with stable reads: ends when the line is at the
// wanted level (true = released) or after `limit` repeats (so at most limit + 1 reads), stores
// the last read as that line's last poll and returns the number of repeats made.
uint32_t pollData(bool wantReleased, uint32_t limit);
uint32_t pollClk(bool wantReleased, uint32_t limit);

// Every bounded wait on the lines is a time. Its count of port reads comes from the cost of one
// read, measured by the PC's timer at the calibration (1 us, as on the ISA bus, until then), so
// that no wait lasts less on a PC whose port is fast: a pause of the PC can only make one longer.
extern uint32_t PortReadNs;
uint32_t readsFor(uint32_t us);          // single reads that take at least us microseconds
uint32_t stableRepeatsFor(uint32_t us);  // stable poll repeats (two reads each) likewise

// Bounds of the handshake waits that only the drive can end, in microseconds. A drive that is
// busy with a command answers late, and one that is dead, absent or stopped mid-byte would
// otherwise hold the program for good. They measure how long the drive may be busy, not how fast
// the PC is.
//   ListenerReadyBound: the listener holds DATA until it is ready for a byte; a 1541 answers no
//     command while it carries out the last one: formatting a disk (N:) takes it about 75 s,
//     validating a full disk (V) about 78 s and up to twice that when its files are scattered
//     over the disk, a read error's retries up to 15 s. 240 s, waited with interrupts enabled
//     past ListenerPromptBound. Ends with SD04.
//   EoiAcknowledgeBound: after its ready the listener starts the EOI acknowledge within about
//     250 us. 1 s. Ends with SD05.
//   TalkerReadyBound: the talker holds CLK until it has a byte; a sector read with retries keeps a
//     1541 busy for about 3 s. 10 s. Ends with RD03.
//   TurnaroundBound: after TALK the drive takes CLK once it is ready to talk; as above. 10 s.
//     Ends with RD04.
//   DriveStartBound: after its reset a 1541 holds DATA until it has tested its memory, about
//     1.0 s. 3 s.
constexpr uint32_t ListenerReadyBound = 240000000;
// A listener that is not ready after this long (a 1541 that is not busy is ready well within
// 1 ms) is waited for with interrupts enabled.
constexpr uint32_t ListenerPromptBound = 4000;
constexpr uint32_t EoiAcknowledgeBound = 1000000;
constexpr uint32_t TalkerReadyBound = 10000000;
constexpr uint32_t TurnaroundBound = 10000000;
constexpr uint32_t DriveStartBound = 3000000;
// Once one of these waits has run out, the drive is taken as unresponsive and the same waits
// last at most UnresponsiveBound until a byte goes through again: a wedged drive then costs one
// long wait, not one for each of the many bytes of a command.
constexpr uint32_t UnresponsiveBound = 200000;
extern bool DriveUnresponsive;
// The stable poll repeats of a handshake wait of `bound` microseconds (UnresponsiveBound's while
// the drive is taken as unresponsive).
uint32_t handshakeBound(uint32_t bound);

// ---- Serial bus byte transfer ----
extern uint16_t ErrorFlag;
// While set, a fault of the bus sets ErrorFlag without being printed: for a question to the bus
// whose answer may well be none.
extern bool QuietErrors;
extern uint16_t EoiFlag;

void reportError(const char* text);
// 0 when the listener acknowledged the byte, 1 after an error report. A listener that is not
// ready within ListenerReadyBound (SD04) or gives no EOI acknowledge within EoiAcknowledgeBound
// (SD05) leaves the lines as a framing error does: CLK pulled by the PC, DATA released.
int sendByte(uint8_t value, bool withEoi);
// The byte, 0 to 255; -1 after a timeout. A talker that is not ready within TalkerReadyBound
// (RD03) is a timeout like RD01: -1, EoiFlag 1, CLK and DATA released by the PC, so that every
// caller ends its transmission as it does at the end of the drive's data.
int receiveByte();

// ---- Bus addressing and channel operations ----
// The drive's command channel: DOS commands, memory-write and memory-execute go to it.
constexpr int CommandChannel = 15;

void sendAtnByte(uint8_t command);
void flushPending();
void queueByte(uint8_t value);
void clearPending();  // empties the hold-back (initBus)
void busListen(int device, int secondary);
// Returns when the drive has taken CLK, or after TurnaroundBound with RD04; the PC then holds
// DATA as listener, and the next receiveByte times out.
void busTalk(int device, int secondary);
void busUnlisten();
void busUntalk();
void openChannel(int device, int channel, const char* name);
void closeChannel(int device, int channel);
void sendString(int device, int channel, const char* text);
void sendBuffer(int device, int channel, const uint8_t* data, int length);
// The lowest device number from 4 to 30 other than `device` at which a listener answers (holds
// DATA after its LISTEN and the command channel's secondary, once ATN is released, while the PC
// holds CLK), 0 when none does, or -1 when the bus stopped answering the scan. Prints nothing as
// long as the devices that answer ATN take the command bytes, and leaves ErrorFlag and
// DriveUnresponsive as they were; every number it addresses is unlistened again, and all lines are
// released at the end. It takes about a quarter of a second. Between transmissions only: a data
// byte held back for EOI stays held back.
int otherDeviceAnswering(int device);
