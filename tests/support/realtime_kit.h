// RealtimeKit for tests and benchmarks, on a system bus of their own: dbus-daemon with the
// system configuration's policy, polkitd with a rule that grants user nobody real-time
// priority (seen by that polkitd alone, in a mount namespace), and Debian's rtkit-daemon.
// Needs root; the machine's own bus and /etc stay untouched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

class RealtimeKitBus {
 public:
  RealtimeKitBus() = default;
  RealtimeKitBus(const RealtimeKitBus&) = delete;
  RealtimeKitBus& operator=(const RealtimeKitBus&) = delete;
  ~RealtimeKitBus();

  // Starts the three daemons and waits until both services are on the bus; empty when
  // they are, else why not (not root, a daemon not installed, no mount namespace).
  std::string Start();
  // DBUS_SYSTEM_BUS_ADDRESS for the tools.
  const std::string& Address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::vector<pid_t> daemons_;
};

// The user the rule grants RealtimeKit's priority.
inline constexpr uid_t kRealtimeKitUser = 65534;
