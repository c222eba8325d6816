#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

// Enough samples to find the rate over the second half of any run.
constexpr std::size_t max_samples = 512;
// The recent rate counts as representative within this share of the whole run's rate, once the
// run has gone on for a while and done a share of the plans; a quarter of the plans done is
// representative in any case.
constexpr double rate_agreement = 0.25;
constexpr std::chrono::seconds min_time{3};
constexpr std::size_t min_share = 20;  // 1/20 of the plans

double seconds(std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); }

}  // namespace

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

ProgressBar::ProgressBar(std::FILE* terminal, bool enabled, std::chrono::nanoseconds delay)
    : terminal_(terminal), enabled_(enabled), delay_(delay), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(const planning::SearchProgress& progress) {
  if (!enabled_) return;
  update(progress, std::chrono::steady_clock::now() - start_);
}

std::optional<double> ProgressBar::seconds_left(const planning::SearchProgress& progress,
                                                std::chrono::nanoseconds elapsed) const {
  // The recent rate: over the second half of the run so far.
  const auto half = elapsed / 2;
  const Sample* from = nullptr;
  for (const Sample& s : samples_) {
    if (s.elapsed >= half) {
      from = &s;
      break;
    }
  }
  if (from == nullptr || from->elapsed >= elapsed || progress.plans_done <= from->done) return std::nullopt;
  const double recent = static_cast<double>(progress.plans_done - from->done) / seconds(elapsed - from->elapsed);
  const double overall = static_cast<double>(progress.plans_done) / seconds(elapsed);
  const bool agrees = elapsed >= min_time && progress.plans_done >= progress.plans_total / min_share &&
                      std::fabs(recent - overall) <= rate_agreement * overall;
  const bool quarter_done = progress.plans_done >= progress.plans_total / 4;
  if (!agrees && !quarter_done) return std::nullopt;
  return static_cast<double>(progress.plans_total - progress.plans_done) / recent;
}

void ProgressBar::update(const planning::SearchProgress& progress, std::chrono::nanoseconds elapsed) {
  if (!enabled_) return;
  if (samples_.size() == max_samples) {
    // Every other sample goes: the kept ones still span the run, at half the density.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < samples_.size(); i += 2) samples_[kept++] = samples_[i];
    samples_.resize(kept);
  }
  samples_.push_back({elapsed, progress.plans_done});
  if (elapsed < delay_ || progress.plans_total == 0) return;
  const double done = static_cast<double>(progress.plans_done);
  const double total = static_cast<double>(progress.plans_total);
  const double rate = elapsed.count() > 0 ? done / seconds(elapsed) : 0.0;
  constexpr int width = 30;
  const int filled = static_cast<int>(width * done / total);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  char left[40] = "estimating";
  if (const auto estimate = seconds_left(progress, elapsed)) {
    const auto remaining = static_cast<std::int64_t>(std::min(*estimate, 1e8) + 0.5);
    std::snprintf(left, sizeof left, "%" PRId64 ":%02" PRId64 " left", remaining / 60, remaining % 60);
  }
  std::fprintf(terminal_, "\r[%s] %zu/%zu plans  %.0f plans/s  %s \x1b[K", bar, progress.plans_done,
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
