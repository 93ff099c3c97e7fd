/*
 * Sounds tones through the best device that can be opened. openSpeaker() tries the speaker's input
 * device, then the console, then the terminal bell, and ends with silence; it writes the note only
 * for the last two. A DeviceSpeaker also puts its way and descriptor in gWay and gFd, where
 * silenceSpeakerFromSignal() finds them without the object, so one such speaker may exist at a
 * time.
 */
#include "speaker.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace linuxhost {

namespace {

// The PC speaker's timer runs at 1.193182 MHz; the console ioctl takes its divisor.
constexpr unsigned long kTimerHz = 1193182;

// none must stay 0, the starting value of gWay, so that a signal before any device is open does
// nothing.
enum class Way { none, input, console };

// What the signal handler needs to silence the speaker.
volatile sig_atomic_t gWay = 0;
volatile sig_atomic_t gFd = -1;

// Works from its arguments alone, because both toneOff() and the signal path call it.
void silence(Way way, int fd) {
  if (way == Way::input) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = 0;
    ssize_t ignored = write(fd, &event, sizeof event);
    (void)ignored;
  } else if (way == Way::console) {
    ioctl(fd, KIOCSOUND, 0);
  }
}

class DeviceSpeaker : public Speaker {
 public:
  DeviceSpeaker(Way way, int fd) : way_(way), fd_(fd) {
    // The descriptor goes first: a signal between the two lines still finds Way::none and leaves
    // it alone.
    gFd = fd;
    gWay = static_cast<sig_atomic_t>(way);
  }
  ~DeviceSpeaker() override {
    // The tone is stopped while the descriptor is open, and gWay is cleared before close(), so a
    // later signal does not use a descriptor number that may have been reused.
    toneOff();
    gWay = static_cast<sig_atomic_t>(Way::none);
    gFd = -1;
    close(fd_);
  }
  void toneOn(unsigned hz) override {
    if (hz == 0) return toneOff();
    if (way_ == Way::input) {
      input_event event{};
      event.type = EV_SND;
      event.code = SND_TONE;
      event.value = static_cast<int>(hz);
      ssize_t ignored = write(fd_, &event, sizeof event);
      (void)ignored;
    } else {
      // 1000 Hz gives 1193182 / 1000 = 1193. Above 1193182 Hz the division gives 0, which would
      // switch the sound off, so 1 is used.
      unsigned long divisor = kTimerHz / hz;
      ioctl(fd_, KIOCSOUND, divisor ? divisor : 1);
    }
  }
  void toneOff() override { silence(way_, fd_); }

 private:
  Way way_;
  int fd_;
};

class BellSpeaker : public Speaker {
 public:
  void toneOn(unsigned hz) override {
    // The bell has no pitch or length, so it rings once per tone: further calls are ignored until
    // toneOff().
    if (sounding_ || hz == 0) return;
    sounding_ = true;
    ssize_t ignored = write(STDERR_FILENO, "\a", 1);
    (void)ignored;
  }
  void toneOff() override { sounding_ = false; }

 private:
  bool sounding_ = false;
};

class SilentSpeaker : public Speaker {
 public:
  void toneOn(unsigned) override {}
  void toneOff() override {}
};

int openInputSpeaker() {
  glob_t found{};
  int fd = -1;
  if (glob("/dev/input/by-path/*pcspkr*", 0, nullptr, &found) == 0) {
    // Stops at the first match that opens; one without permission is passed over.
    for (size_t i = 0; i < found.gl_pathc && fd < 0; ++i) {
      fd = open(found.gl_pathv[i], O_WRONLY | O_CLOEXEC);
    }
  }
  globfree(&found);
  return fd;
}

// A descriptor on which the console tone ioctl is permitted, or -1.
int openConsoleSpeaker() {
  for (const char* path : {"/dev/console", "/dev/tty"}) {
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the process.
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    // Asking for tone 0 tests the permission without a sound. On success the caller owns the
    // descriptor.
    if (ioctl(fd, KIOCSOUND, 0) == 0) return fd;
    close(fd);
  }
  return -1;
}

}  // namespace

std::unique_ptr<Speaker> openSpeaker(std::string* note) {
  // The DeviceSpeaker takes over the descriptor and closes it in its destructor.
  if (int fd = openInputSpeaker(); fd >= 0) return std::make_unique<DeviceSpeaker>(Way::input, fd);
  if (int fd = openConsoleSpeaker(); fd >= 0) {
    return std::make_unique<DeviceSpeaker>(Way::console, fd);
  }
  if (isatty(STDERR_FILENO)) {
    *note = "Speaker: no access to the PC speaker; tones sound as the terminal bell.";
    return std::make_unique<BellSpeaker>();
  }
  *note = "Speaker: no access to the PC speaker; tones are silent.";
  return std::make_unique<SilentSpeaker>();
}

void silenceSpeakerFromSignal() {
  silence(static_cast<Way>(static_cast<int>(gWay)), gFd);
}

}  // namespace linuxhost
