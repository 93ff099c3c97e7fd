// The PC speaker, reached in the first way the system permits:
//  1. the PC speaker's input device (/dev/input/by-path/*pcspkr*, an EV_SND SND_TONE event per
//     change; needs write access to the device, e.g. root or the input group);
//  2. the console tone ioctl KIOCSOUND on /dev/console or on the terminal the program runs in
//     (a Linux virtual console that the user owns);
//  3. otherwise the terminal bell, once per tone, when standard error is a terminal; or silence.
// A tone that cannot be played is never an error; start-up says which way is in use when it is
// not the speaker itself.
#pragma once

#include <memory>
#include <string>

namespace linuxhost {

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void toneOn(unsigned hz) = 0;
  virtual void toneOff() = 0;
};

// The best speaker available; `note` receives a start-up note when the tones are not real.
std::unique_ptr<Speaker> openSpeaker(std::string* note);

// Silences the opened speaker; async-signal-safe, for the signal handlers.
void silenceSpeakerFromSignal();

}  // namespace linuxhost
