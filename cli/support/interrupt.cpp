#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

// SIGINT, SIGTERM and SIGHUP are the user's (or the system's); SIGUSR2 only wakes the watcher
// when the program is done with it.
constexpr int wake_signal = SIGUSR2;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : stop_signals) sigaddset(&set, s);
  sigaddset(&set, wake_signal);
  return set;
}

}  // namespace

Interrupt::Interrupt() {
  const sigset_t set = interrupt_signals();
  // Every thread started from here on inherits the blocked signal; only the watcher takes it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::jthread([this](std::stop_token done) {
    const sigset_t wait_for = interrupt_signals();
    while (!done.stop_requested()) {
      const timespec period{0, 100'000'000};
      const int taken = sigtimedwait(&wait_for, nullptr, &period);
      if (taken > 0 && taken != wake_signal) {
        signal_.store(taken);
        source_.request_stop();
        return;
      }
    }
  });
}

// The signals stay blocked: the program is about to end, and a late one must not kill it half
// way through its last message or before it has removed a temporary.
Interrupt::~Interrupt() {
  watcher_.request_stop();
  pthread_kill(watcher_.native_handle(), wake_signal);
}

}  // namespace qor::cli
