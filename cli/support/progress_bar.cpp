#include <unistd.h>

#include <cinttypes>

#include "cli/support/support.hpp"

namespace qor::cli {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

ProgressBar::ProgressBar(std::FILE* terminal, bool enabled, std::chrono::nanoseconds delay)
    : terminal_(terminal), enabled_(enabled), delay_(delay), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(const planning::SearchProgress& progress) {
  if (!enabled_) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  if (elapsed < delay_ || progress.plans_total == 0) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double done = static_cast<double>(progress.plans_done);
  const double total = static_cast<double>(progress.plans_total);
  const double rate = seconds > 0.0 ? done / seconds : 0.0;
  constexpr int width = 30;
  const int filled = static_cast<int>(width * done / total);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  char left[32] = "--:--";
  if (rate > 0.0) {
    const auto remaining = static_cast<std::int64_t>((total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%" PRId64 ":%02" PRId64, remaining / 60, remaining % 60);
  }
  std::fprintf(terminal_, "\r[%s] %zu/%zu plans  %.0f plans/s  %s left \x1b[K", bar, progress.plans_done,
               progress.plans_total, rate, left);
  std::fflush(terminal_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

}  // namespace qor::cli
