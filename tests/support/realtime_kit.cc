// RealtimeKit on a bus of the test's own.
#include "tests/support/realtime_kit.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/launch.h"

namespace {

using std::chrono::milliseconds;

// Brings up a private message bus and the two services a real-time request passes through, then
// polls that bus until both names have owners. The bus comes first, because the other two find it
// through the address in their environment. Each pid is recorded as soon as its process starts, so
// the destructor ends whatever is running even when Start returned early with a reason.
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kRtkitDaemon = "/usr/libexec/rtkit-daemon";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr int kDaemonsReadyMs = 20000;

// The system configuration's policy with a listening socket of our own.
std::string BusConfig(const std::string& socket) {
  // The default policy refuses owning names and calling methods. The packages' own files, pulled
  // in by includedir, then open what each service needs; without them neither daemon could claim
  // its name.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
)";
}

// For any other action or user the function returns nothing, which leaves the decision to polkit's
// other rules and defaults.
constexpr const char* kNobodyRule = R"(polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" && subject.user == "nobody")
    return polkit.Result.YES;
});
)";

// Asks over a fresh connection each time. Any failure on the way counts as not owned, so a caller
// that polls simply tries again.
bool NameOnBus(const std::string& address, const char* name) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool owned = false;
  if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
      sd_bus_start(bus) >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus stores a boolean as an int; a bool here would be written past its end.
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           name) >= 0 &&
        sd_bus_message_read(reply, "b", &has) >= 0) {
      owned = has != 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
  return owned;
}

// Polls every 10 ms against the steady clock, which a change of the wall clock does not move. The
// deadline is checked only between calls, so a slow `done` can overrun it.
template <typename F>
bool Await(F done, int ms) {
  auto end = std::chrono::steady_clock::now() + milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

}  // namespace

RealtimeKitBus::~RealtimeKitBus() {
  // Last started, first ended: the services go before the bus they are connected to. Each is
  // waited for, so none is left as a zombie or still running when dir_ is destroyed.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    kill(*it, SIGTERM);
    WaitExitCode(*it);
  }
}

std::string RealtimeKitBus::Start() {
  if (geteuid() != 0) return "needs root to start the daemons";
  for (const char* program : {kDbusDaemon, kRtkitDaemon, kPolkitd, kUnshare}) {
    if (access(program, X_OK) != 0) {
      return std::string(program) + " is not installed (scripts/deps --tests installs it)";
    }
  }
  // The daemons drop to their own users.
  chmod(dir_.path().c_str(), 0755);
  mkdir(dir_.File("rules").c_str(), 0755);
  address_ = "unix:path=" + dir_.File("bus");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(dir_.File("bus.conf")) << BusConfig(dir_.File("bus"));
  std::ofstream(dir_.File("rules/49-lptburn-test.rules")) << kNobodyRule;
  std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", address_}};
  Launch bus{kDbusDaemon,
             {"dbus-daemon", "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile"},
             env};
  daemons_.push_back(::Start(bus));
  // The socket file shows that the daemon is listening; a service started earlier could find
  // nothing to connect to.
  if (!Await([&] { return access(dir_.File("bus").c_str(), F_OK) == 0; }, 5000)) {
    return "dbus-daemon did not start";
  }
  // The rule is seen by this polkitd alone: /etc stays as it is.
  Launch polkit{
      kUnshare,
      {"unshare", "--mount", "--propagation", "private", "sh", "-c",
       "mount --bind \"$0\" /etc/polkit-1/rules.d && exec " + std::string(kPolkitd) + " --no-debug",
       dir_.File("rules")},
      env};
  // unshare and sh each replace themselves by exec, so this pid becomes polkitd's own. The folder
  // is the shell's $0, and a failed bind mount stops at the && and ends the process, which the
  // wait below notices.
  pid_t polkitd = ::Start(polkit);
  daemons_.push_back(polkitd);
  // Many requests in a row, and no watchdog that a loaded machine could set off.
  Launch rtkit{kRtkitDaemon, {"rtkit-daemon", "--no-canary", "--actions-per-burst-max=1000"}, env};
  daemons_.push_back(::Start(rtkit));
  bool polkitd_ended = false;
  bool ready = Await(
      [&] {
        int status = 0;
        // WNOHANG gives 0 while the process runs and its pid once it has ended, which also reaps
        // it.
        if (waitpid(polkitd, &status, WNOHANG) == polkitd) {
          polkitd_ended = true;
          return true;
        }
        return NameOnBus(address_, "org.freedesktop.PolicyKit1") &&
               NameOnBus(address_, "org.freedesktop.RealtimeKit1");
      },
      kDaemonsReadyMs);
  if (polkitd_ended) {
    // Index 1 is polkitd, between the bus at 0 and rtkit-daemon at 2. It is already reaped, so its
    // pid may belong to another process by the time the destructor sends signals.
    daemons_.erase(daemons_.begin() + 1);
    return "polkitd could not start in a mount namespace of its own (no mount namespaces "
           "here?), so no rule can grant nobody RealtimeKit";
  }
  if (!ready) return "polkitd and rtkit-daemon did not come onto the bus";
  return {};
}
