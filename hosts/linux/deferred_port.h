// The port is opened at the program's first access to it, so that the program's own start-up
// (banner, settings, command line) comes first and a bad argument is reported as such on any
// machine. When the port cannot be opened, the access throws PortRefused; the host then ends the
// run with exit code 2. It passes through the program's frames, which hold no resources of their
// own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "port_access.h"

namespace linuxhost {

class DeferredPortAccess : public PortAccess {
 public:
  using Opener = std::function<AccessChoice()>;
  using Opened = std::function<void(const AccessChoice&)>;  // the start-up notes, once
  DeferredPortAccess(Opener open, Opened opened)
      : open_(std::move(open)), opened_(std::move(opened)) {}

  uint8_t in(uint16_t port) override { return ports().in(port); }
  void out(uint16_t port, uint8_t value) override { ports().out(port, value); }
  void tick() override { ports().tick(); }
  bool isOpen() const { return access_ != nullptr; }

 private:
  PortAccess& ports() {
    if (!access_) {
      AccessChoice choice = open_();
      if (!choice.access) throw PortRefused{choice.refusal};
      opened_(choice);
      access_ = std::move(choice.access);
    }
    return *access_;
  }

  Opener open_;
  Opened opened_;
  std::unique_ptr<PortAccess> access_;
};

}  // namespace linuxhost
