#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

// SIGINT is the user's; SIGUSR2 only wakes the watcher when the program is done with it.
constexpr int wake_signal = SIGUSR2;

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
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
      if (sigtimedwait(&wait_for, nullptr, &period) == SIGINT) {
        interrupted_.store(true);
        source_.request_stop();
        return;
      }
    }
  });
}

// The signal stays blocked: the program is about to end, and a late Ctrl-C must not kill it
// half way through its last message.
Interrupt::~Interrupt() {
  watcher_.request_stop();
  pthread_kill(watcher_.native_handle(), wake_signal);
}

}  // namespace qor::cli
