// The parallel-port serial bus link: port lines and timing base, byte transfer, addressing and
// channels.
#pragma once

#include <cstdint>

// ---- Port lines, timing base and connector probe ----
extern uint16_t LptPort;        // base I/O address of the selected parallel port
extern uint16_t LptControlPort; // always LptPort + 2, set with it
extern uint8_t ControlShadow;   // last byte written to the control port
extern uint32_t SpeedIndex;     // calibration passes per second of the DOS clock
extern uint16_t TuneStep;       // SpeedIndex / 256, at least 1

constexpr bool released = true;
constexpr bool pulled = false;

void setLptPort(uint16_t base);  // sets LptPort and LptControlPort together

void setAtn(bool isReleased);
void setClk(bool isReleased);
void setData(bool isReleased);
void setReset(bool isReleased);
bool dataReleased();
bool clkReleased();
bool lastDataReleased();  // result of the most recent DATA read
bool lastClkReleased();
void releaseAll();
void calibrateSpeed();
void initBus();
int probeConnector(uint16_t base);

// Bounded waits on the lines; the implementation's own helpers may sit on top of these.
void busyCount(uint32_t iterations);

// ---- Serial bus byte transfer ----
extern uint16_t ErrorFlag;
extern uint16_t EoiFlag;

void reportError(const char* text);
int sendByte(uint8_t value, bool withEoi);
int receiveByte();

// ---- Bus addressing and channel operations ----
void sendAtnByte(uint8_t command);
void flushPending();
void queueByte(uint8_t value);
void clearPending();  // empties the hold-back (initBus)
void busListen(int device, int secondary);
void busTalk(int device, int secondary);
void busUnlisten();
void busUntalk();
void openChannel(int device, int channel, const char* name);
void closeChannel(int device, int channel);
void sendString(int device, int channel, const char* text);
void sendBuffer(int device, int channel, const uint8_t* data, int length);
