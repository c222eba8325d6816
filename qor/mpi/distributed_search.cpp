/*
 * Spreads one plan search over MPI ranks and gathers a single outcome on rank 0. The ranks first
 * compare digests and machine layout, count the plans and take rank 0's chunk size, so that all
 * hold the same schedule. Rank 0 then runs `Root` and the others `Worker`, both evaluating their
 * own chunks through `LocalSearch`. Results travel up to rank 0, which stores a range per chunk,
 * sends bounds and stops down, and merges at the end. The close has a fixed order: `finished` from
 * the workers, `done` from rank 0, then `bye` from the workers.
 */
#include "qor/mpi/distributed_search.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "qor/mpi/local_search_internal.hpp"
#include "qor/numeric/float_environment.hpp"
#include "qor/mpi/schedule_internal.hpp"
#include "qor/mpi/wire_internal.hpp"

namespace qor::mpi {
namespace {

using detail::Completion;
using detail::LocalSearch;
using detail::Range;
using detail::Reader;
using detail::Schedule;
using detail::Writer;

// Worker ranks send to rank 0 under one tag and rank 0 to them under another; MPI keeps the
// order of the messages of one sender under one tag, which the protocol relies on: a worker's
// results come before its `finished`, rank 0's bounds and stop before its `done`.
constexpr int tag_data = 1;
constexpr int tag_control = 2;
// The first byte of a message under tag_data. A worker may still send `stop` after `finished`, but
// nothing after `bye`.
enum class Data : std::uint8_t { result = 0, stop = 1, failed = 2, finished = 3, bye = 4 };
enum class Control : std::uint8_t { bound = 0, stop = 1, done = 2 };

// The MPI thread waits this long at most between looks at MPI, so that a stop travels fast while
// an idle rank costs next to no processor time (OpenMPI's blocking calls would spin).
constexpr std::chrono::microseconds poll_period{1000};

constexpr const char* failure_stop_message = "Search stopped after a failure on another rank.";

// Owns the duplicated communicator. MPI_Comm_dup is collective, so every rank of the parent must
// construct one of these or the others wait.
class Communicator {
 public:
  explicit Communicator(MPI_Comm parent) {
    // A private copy, so that no message of ours can match a receive of the caller's.
    MPI_Comm_dup(parent, &comm_);
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
  }
  // A copy would free the same handle twice.
  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;
  ~Communicator() { MPI_Comm_free(&comm_); }

  [[nodiscard]] MPI_Comm get() const noexcept { return comm_; }
  [[nodiscard]] int rank() const noexcept { return rank_; }
  [[nodiscard]] int size() const noexcept { return size_; }

 private:
  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0;
  int size_ = 1;
};

// MPI counts are plain ints, so a longer buffer throws here rather than being sent with a
// truncated count.
int message_length(const std::vector<std::byte>& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("message exceeds the MPI count range");
  return static_cast<int>(bytes.size());
}

// A message waiting from `source` (or any) under `tag`, received whole; nullopt when none waits.
struct Message {
  int source;
  std::vector<std::byte> bytes;
};
// The probe supplies the size for the buffer. The receive names the probed source even when the
// caller asked for any, since a message from another rank could arrive between the two calls and
// be longer than the buffer.
std::optional<Message> receive(MPI_Comm comm, int source, int tag) {
  int flag = 0;
  MPI_Status status;
  MPI_Iprobe(source, tag, comm, &flag, &status);
  if (flag == 0) return std::nullopt;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  Message m{status.MPI_SOURCE, std::vector<std::byte>(static_cast<std::size_t>(count))};
  MPI_Recv(m.bytes.data(), count, MPI_BYTE, status.MPI_SOURCE, tag, comm, MPI_STATUS_IGNORE);
  return m;
}

// Sends that complete in the background; each buffer lives until its last send is done.
class PendingSends {
 public:
  // Starts one send per rank in [first_dest, last_dest), all sharing one buffer. On a single-rank
  // communicator the call is 1 to 1: no request is made, MPI_Testall reports an empty list as
  // done, and `reap` drops the entry.
  void send(MPI_Comm comm, std::vector<std::byte> bytes, int first_dest, int last_dest, int tag) {
    Pending& p = pending_.emplace_back();
    p.bytes = std::move(bytes);
    const int n = message_length(p.bytes);
    // Sized before the loop, so that the request slots do not move while MPI_Isend fills them.
    p.requests.resize(static_cast<std::size_t>(last_dest - first_dest));
    for (int d = first_dest; d < last_dest; ++d) {
      MPI_Isend(p.bytes.data(), n, MPI_BYTE, d, tag, comm, &p.requests[static_cast<std::size_t>(d - first_dest)]);
    }
  }
  void reap() {
    // Erasing may move later entries forward in the deque. A moved vector keeps its heap storage,
    // so the buffer addresses MPI was given stay valid.
    std::erase_if(pending_, [](Pending& p) {
      int done = 0;
      MPI_Testall(static_cast<int>(p.requests.size()), p.requests.data(), &done, MPI_STATUSES_IGNORE);
      return done != 0;
    });
  }
  // Must run before the object or its communicator goes, because MPI may read the buffers until
  // the sends complete.
  void drain() {
    while (!pending_.empty()) {
      reap();
      if (!pending_.empty()) std::this_thread::sleep_for(poll_period);
    }
  }

 private:
  struct Pending {
    std::vector<std::byte> bytes;
    std::vector<MPI_Request> requests;
  };
  std::deque<Pending> pending_;
};

[[nodiscard]] bool caller_stopped(const planning::RunControl& control) {
  return control.stop_token.stop_requested() ||
         (control.deadline && std::chrono::steady_clock::now() >= *control.deadline);
}

// The StopReport the search gives under this control when asked to go on, so that a stop seen
// while a rank has no chunk in hand reads exactly as one seen inside a chunk.
StopReport stop_report_of(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                          const planning::RunControl& control) {
  Range probe = planning::evaluate_plan_range_compact(problem, limits, control, planning::PlanRange{0, 1});
  // The probe covers plan 0 alone. If it ends in no stop of its own, the report is built directly
  // from the control.
  if (probe.end && detail::is_stop(*probe.end)) return std::get<StopReport>(*probe.end);
  return planning::make_stop(control, "Distributed search cancelled.", "Distributed search deadline expired.");
}

planning::CompactMinimaxOutcome outcome_of(planning::SearchEnd end) {
  return std::visit([](auto&& e) -> planning::CompactMinimaxOutcome { return std::move(e); }, std::move(end));
}

Writer tagged(Data d) {
  Writer w;
  w.u8(static_cast<std::uint8_t>(d));
  return w;
}
Writer tagged(Control c) {
  Writer w;
  w.u8(static_cast<std::uint8_t>(c));
  return w;
}

// ---- before the search: every rank holds the same problem and build ------------------------

struct Hello {
  // Travels as raw bytes, so the fields are compared one by one and any padding between or after
  // them has no effect.
  std::uint8_t problem[32];
  std::uint8_t build[32];
  std::uint64_t layout;  // size_t width and byte order: records travel as they lie in memory
  std::uint8_t threads_ok;
};

// An 8-byte size_t gives 8 * 256 + 1 = 2049 on a little-endian machine and 2050 on a big-endian
// one.
std::uint64_t machine_layout() {
  return (static_cast<std::uint64_t>(sizeof(std::size_t)) << 8) | (std::endian::native == std::endian::little ? 1 : 2);
}

// MPI orders its thread levels by strength. At exactly FUNNELED only the thread that initialised
// MPI may call it; at the stronger levels the calling thread does not matter.
bool thread_support() {
  int provided = MPI_THREAD_SINGLE;
  MPI_Query_thread(&provided);
  if (provided < MPI_THREAD_FUNNELED) return false;
  int main_thread = 0;
  MPI_Is_thread_main(&main_thread);
  return provided > MPI_THREAD_FUNNELED || main_thread != 0;
}

// After the allgather every rank holds the same array and runs the same loop, so all return the
// same failure without another message. The lowest rank at fault is named: if ranks 2 and 3 both
// differ from rank 0, everyone reports 2. Rank 0 itself can only fail the thread check, as the
// other fields are compared with its own.
std::optional<RankFailure> check_agreement(const Communicator& comm, const DistributedOptions& options) {
  Hello mine{};
  std::memcpy(mine.problem, options.problem_digest.data(), 32);
  std::memcpy(mine.build, options.build_digest.data(), 32);
  mine.layout = machine_layout();
  mine.threads_ok = thread_support() ? 1 : 0;
  std::vector<Hello> all(static_cast<std::size_t>(comm.size()));
  MPI_Allgather(&mine, sizeof(Hello), MPI_BYTE, all.data(), sizeof(Hello), MPI_BYTE, comm.get());
  const Hello& root = all[0];
  for (int r = 0; r < comm.size(); ++r) {
    const Hello& h = all[static_cast<std::size_t>(r)];
    if (h.threads_ok == 0) {
      return RankFailure{r, "MPI was initialised there without MPI_THREAD_FUNNELED, or the search was called off "
                            "the thread that initialised it."};
    }
    if (h.layout != root.layout)
      return RankFailure{r, "runs on a machine whose word size or byte order differs from rank 0's."};
    if (std::memcmp(h.build, root.build, 32) != 0)
      return RankFailure{r, "runs a different build of the program than rank 0."};
    if (std::memcmp(h.problem, root.problem, 32) != 0) {
      return RankFailure{r, "holds a different problem than rank 0 (the SHA-256 digests differ)."};
    }
  }
  return std::nullopt;
}

// ---- rank 0 ---------------------------------------------------------------------------------

class Root {
 public:
  // Rank 0 evaluates chunks as well: `local_` gets rank number 0 and starts its threads here,
  // before `run` is called.
  Root(const Communicator& comm, const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
       const planning::RunControl& control, const DistributedOptions& options, const Schedule& schedule,
       std::size_t threads)
      : comm_(comm),
        problem_(problem),
        limits_(limits),
        control_(control),
        options_(options),
        schedule_(schedule),
        ranges_(schedule.chunks()),
        finished_(static_cast<std::size_t>(comm.size()), false),
        local_(problem, limits, control, schedule, 0, threads) {}

  // Each turn waits up to poll_period for local chunks, then empties the queue of worker messages.
  // A stop does not leave the loop early: skipped chunks still arrive as completions and each
  // worker still sends `finished`, so the loop ends by the same condition.
  DistributedOutcome run() {
    const std::size_t workers = static_cast<std::size_t>(comm_.size() - 1);
    last_progress_ = std::chrono::steady_clock::now();
    while (!(local_.all_collected() && finished_count_ == workers)) {
      // An exception in a turn becomes a failure of rank 0 and the loop goes on, because the
      // workers still wait for a stop and a `done`.
      guarded([&] {
        for (Completion& c : local_.collect(poll_period)) take_local(std::move(c));
        while (auto m = receive(comm_.get(), MPI_ANY_SOURCE, tag_data)) take_message(*m);
        if (!stop_ && caller_stopped(control_)) global_stop(stop_report_of(problem_, limits_, control_));
        report_progress(false);
      });
      sends_.reap();
    }

    DistributedOutcome outcome = failure_ ? DistributedOutcome{*failure_} : DistributedOutcome{merge()};
    // The last callback may throw and so set `failure_`. It therefore runs before `done` is built,
    // so that the workers are told the same failure that rank 0 returns.
    guarded([&] { report_progress(true); });
    if (failure_) outcome = *failure_;

    Writer done = tagged(Control::done);
    if (const auto* f = std::get_if<RankFailure>(&outcome)) {
      done.u8(1);
      done.i32(f->rank);
      done.text(f->message);
    } else {
      done.u8(0);
      // Workers learn only which alternative the outcome holds; the records stay on rank 0.
      done.u64(std::get<planning::CompactMinimaxOutcome>(outcome).index());
    }
    sends_.send(comm_.get(), done.take(), 1, comm_.size(), tag_control);
    // Every message a worker sent before its `bye` is received here, so none is left unmatched.
    std::size_t byes = 0;
    // Anything else that arrives now is received and dropped, such as the `stop` of a worker whose
    // caller cancelled after its `finished`.
    while (byes < workers) {
      if (auto m = receive(comm_.get(), MPI_ANY_SOURCE, tag_data)) {
        if (!m->bytes.empty() && m->bytes[0] == static_cast<std::byte>(Data::bye)) ++byes;
      } else {
        std::this_thread::sleep_for(poll_period);
      }
    }
    // A worker sends `bye` only after reading `done`, the last control message, so every send has
    // been received by now and this wait is short.
    sends_.drain();
    return outcome;
  }

 private:
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      fail(0, e.what());
    } catch (...) {
      fail(0, "unknown exception");
    }
  }

  // The first failure is kept and later ones change nothing, so the rank named is the one rank 0
  // heard of first.
  void fail(int rank, std::string message) {
    if (!failure_) failure_ = RankFailure{rank, std::move(message)};
    global_stop(StopReport{StopReason::cancelled, failure_stop_message});
  }

  // The first stop wins and goes to every worker, including the one that reported it, whose
  // `LocalSearch` ignores a second call.
  void global_stop(const StopReport& report) {
    if (stop_) return;
    stop_ = report;
    local_.stop(report);
    Writer w = tagged(Control::stop);
    detail::write_stop(w, report);
    sends_.send(comm_.get(), w.take(), 1, comm_.size(), tag_control);
  }

  // `bound_` is the lowest plan number known to end the search. Only a strictly lower value is
  // passed on, so the broadcasts die out by themselves.
  void lower_bound(std::size_t plan) {
    if (plan >= bound_) return;
    bound_ = plan;
    local_.lower_bound(plan);
    Writer w = tagged(Control::bound);
    w.u64(plan);
    sends_.send(comm_.get(), w.take(), 1, comm_.size(), tag_control);
  }

  // The records are those of the plans before the end, so the end belongs to plan first +
  // records.size(). A range from plan 40 with 7 records ends at plan 47: chunks starting at 48 or
  // later can be skipped, while lower ones must still run, as they may hold an earlier end. A stop
  // says nothing about a plan, so it halts all ranks instead of lowering the bound.
  void take_range(std::size_t chunk, Range range) {
    plans_done_ += range.records.size();
    if (range.end) {
      if (detail::is_stop(*range.end)) {
        global_stop(std::get<StopReport>(*range.end));
      } else {
        lower_bound(range.first + range.records.size());
      }
    }
    ranges_[chunk] = std::move(range);
  }

  // A completion with neither failure nor range is a skipped chunk; its slot stays empty for
  // `merge` to deal with.
  void take_local(Completion c) {
    if (c.failure) return fail(0, std::move(*c.failure));
    if (c.range) take_range(c.chunk, std::move(*c.range));
  }

  // Decodes a message in full and checks it before any state changes; one that does not fit is
  // charged to its sender as a failure.
  void take_message(const Message& m) {
    Reader r(m.bytes);
    const auto kind = static_cast<Data>(r.u8());
    const auto source = static_cast<std::size_t>(m.source);
    bool valid = r.ok();
    if (valid && kind == Data::result) {
      const std::size_t chunk = r.u64();
      auto range = detail::read_range(r, problem_.system.horizon(), problem_.actions.size());
      // The order of the tests matters: the range must exist before it is read, and the chunk
      // number must be in bounds before it indexes `ranges_`. Chunks are dealt round-robin, so
      // with 4 ranks chunk 6 is accepted from rank 2 only. A second result for a filled slot is
      // refused.
      valid = range && r.at_end() && chunk < schedule_.chunks() && chunk % schedule_.ranks == source &&
              range->first == schedule_.first(chunk) && range->records.size() <= schedule_.count(chunk) &&
              !ranges_[chunk];
      if (valid) take_range(chunk, std::move(*range));
    } else if (valid && kind == Data::stop) {
      auto report = detail::read_stop(r);
      valid = report && r.at_end();
      if (valid) global_stop(*report);
    } else if (valid && kind == Data::failed) {
      std::string message = r.text();
      valid = r.at_end();
      if (valid) fail(m.source, std::move(message));
    } else if (valid && kind == Data::finished) {
      // A repeated `finished` is refused, since counting it would let the loop end while another
      // worker is still sending results.
      valid = r.at_end() && !finished_[source];
      if (valid) {
        finished_[source] = true;
        ++finished_count_;
      }
    } else {
      // Also catches a `bye`, which is not due before rank 0 has sent `done`.
      valid = false;
    }
    if (!valid) fail(m.source, "sent a message rank 0 could not read.");
  }

  // Called once, after the loop, since it moves the ranges out. Slots are walked in chunk order.
  // With chunks of 10 plans, an end at plan 14 lets the chunk starting at 20 be skipped; without a
  // stop, that empty slot is simply left out.
  planning::CompactMinimaxOutcome merge() {
    std::vector<Range> ranges;
    ranges.reserve(ranges_.size());
    for (std::size_t c = 0; c < ranges_.size(); ++c) {
      if (ranges_[c]) {
        ranges.push_back(std::move(*ranges_[c]));
      } else if (stop_) {
        // Never begun because of the stop: stopped at its first plan.
        ranges.push_back(Range{schedule_.first(c), {}, planning::SearchEnd{*stop_}});
      }
      // Otherwise skipped for an end at a lower plan number, which the merge takes first.
    }
    return planning::merge_plan_ranges(problem_, limits_, std::move(ranges));
  }

  // The interval is counted from the start of `run`, so the first report comes one interval in;
  // the final one ignores the interval.
  void report_progress(bool final) {
    if (!options_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - last_progress_ < options_.progress_interval) return;
    last_progress_ = now;
    options_.progress(planning::SearchProgress{plans_done_, schedule_.plans});
  }

  const Communicator& comm_;
  const planning::FiniteMinimaxProblem& problem_;
  const planning::SearchLimits& limits_;
  const planning::RunControl& control_;
  const DistributedOptions& options_;
  const Schedule schedule_;
  // One slot per chunk; an empty one has not arrived or was skipped.
  std::vector<std::optional<Range>> ranges_;
  std::vector<bool> finished_;
  std::size_t finished_count_ = 0;
  // The maximum means no end is known yet, so any plan number lowers it.
  std::size_t bound_ = std::numeric_limits<std::size_t>::max();
  std::optional<StopReport> stop_;
  std::optional<RankFailure> failure_;
  std::size_t plans_done_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
  PendingSends sends_;
  LocalSearch local_;  // last: its threads stop and join before the members they use go
};

// ---- every other rank -----------------------------------------------------------------------

class Worker {
 public:
  Worker(const Communicator& comm, const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
         const planning::RunControl& control, const Schedule& schedule, std::size_t threads)
      : comm_(comm),
        problem_(problem),
        limits_(limits),
        control_(control),
        local_(problem, limits, control, schedule, static_cast<std::size_t>(comm.rank()), threads) {}

  // Sends all results, then `finished`, then serves control messages until `done`, and closes with
  // `bye`. Rank 0 relies on this order.
  DistributedOutcome run() {
    while (!local_.all_collected()) {
      guarded([&] {
        for (Completion& c : local_.collect(poll_period)) take_local(std::move(c));
      });
      // Takes every control message already waiting, so that a stop or a bound is not held back by
      // another wait in `collect`.
      while (poll_control()) {
      }
      watch_caller();
    }
    send(tagged(Data::finished));
    // Other ranks may still be searching, so this one keeps watching its own caller and passes a
    // stop on even with no work left.
    while (!done_) {
      if (!poll_control()) std::this_thread::sleep_for(poll_period);
      watch_caller();
    }
    send(tagged(Data::bye));
    return std::move(*done_);
  }

 private:
  // MPI_Send may block until rank 0 receives. Rank 0 sends only in the background and keeps
  // polling for messages, so the two sides do not wait for each other.
  void send(Writer w) {
    std::vector<std::byte> bytes = w.take();
    MPI_Send(bytes.data(), message_length(bytes), MPI_BYTE, 0, tag_data, comm_.get());
  }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown exception");
    }
  }

  // Reports one failure at most. The local threads are stopped before the send, which may block;
  // `run` still collects their completions and sends `finished`.
  void fail(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    local_.stop(StopReport{StopReason::cancelled, failure_stop_message});
    Writer w = tagged(Data::failed);
    w.text(message);
    send(std::move(w));
  }

  // `stopping_` is also set when rank 0 orders a stop, so a stop from there is not echoed back.
  void announce(const StopReport& report) {
    if (stopping_) return;
    stopping_ = true;
    local_.stop(report);
    Writer w = tagged(Data::stop);
    detail::write_stop(w, report);
    send(std::move(w));
  }

  void take_local(Completion c) {
    if (c.failure) return fail(*c.failure);
    // Nothing is sent for a skipped chunk; rank 0 finds its slot empty once `finished` has come.
    if (!c.range) return;
    if (c.range->end) {
      if (detail::is_stop(*c.range->end)) {
        announce(std::get<StopReport>(*c.range->end));
      } else {
        // Lowers the bound here at once. The other ranks get it through rank 0, which works out
        // the same number from the result message.
        local_.lower_bound(c.range->first + c.range->records.size());
      }
    }
    Writer w = tagged(Data::result);
    w.u64(c.chunk);
    detail::write_range(w, *c.range);
    send(std::move(w));
  }

  void watch_caller() {
    if (!stopping_ && caller_stopped(control_)) {
      // Guarded because building the report evaluates a plan, which may throw.
      guarded([&] { announce(stop_report_of(problem_, limits_, control_)); });
    }
  }

  // Handles one control message; false when none was waiting.
  bool poll_control() {
    auto m = receive(comm_.get(), 0, tag_control);
    if (!m) return false;
    Reader r(m->bytes);
    switch (static_cast<Control>(r.u8())) {
      case Control::bound:
        local_.lower_bound(r.u64());
        break;
      case Control::stop:
        if (auto report = detail::read_stop(r)) {
          stopping_ = true;
          local_.stop(*report);
        }
        break;
      case Control::done:
        // The byte after the kind selects the layout: 1 is followed by the failed rank and its
        // message, anything else by the outcome index.
        if (r.u8() == 1) {
          const int rank = r.i32();
          done_ = RankFailure{rank, r.text()};
        } else {
          done_ = WorkerEnd{r.u64()};
        }
        break;
    }
    return true;
  }

  const Communicator& comm_;
  const planning::FiniteMinimaxProblem& problem_;
  const planning::SearchLimits& limits_;
  const planning::RunControl& control_;
  bool failed_ = false;
  bool stopping_ = false;
  // Empty until `done` arrives; being set is what ends `run`.
  std::optional<DistributedOutcome> done_;
  LocalSearch local_;
};

// hardware_concurrency may return 0 when the number is unknown, which counts as 1 here. On 8
// hardware threads a request of 0 or 16 gives 8, and a request of 3 gives 3.
std::size_t thread_count(std::size_t requested) {
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return requested == 0 ? hardware : std::min(requested, hardware);
}

}  // namespace

// The collective calls must match on all ranks, so each early return below depends only on values
// every rank shares and is taken by all of them or by none.
DistributedOutcome search_finite_minimax_distributed(MPI_Comm parent, const planning::FiniteMinimaxProblem& problem,
                                                     const planning::SearchLimits& limits,
                                                     const planning::RunControl& control,
                                                     const DistributedOptions& options) {
  // Every rank computes in the same environment, whatever each rank's process set.
  const numeric::FloatEnvironmentGuard environment;
  const Communicator comm(parent);
  if (auto failure = check_agreement(comm, options)) return *failure;

  // The same problem and limits give every rank the same count or the same end.
  auto counted = planning::count_plans(problem, limits);
  if (auto* end = std::get_if<planning::SearchEnd>(&counted)) {
    planning::CompactMinimaxOutcome outcome = outcome_of(std::move(*end));
    if (comm.rank() != 0) return WorkerEnd{outcome.index()};
    return outcome;
  }

  const std::size_t plans = std::get<std::size_t>(counted);
  const std::size_t threads = thread_count(options.threads);
  const auto ranks = static_cast<std::size_t>(comm.size());
  // Rank 0's choice is everyone's: thread counts, and so default chunks, may differ by machine.
  std::uint64_t chunk = detail::fit_chunk_to_messages(
      options.chunk_plans != 0 ? std::min(options.chunk_plans, detail::max_chunk_plans)
                               : detail::default_chunk(plans, problem.actions.size(), ranks, threads),
      problem.system.dimensions().state_dim);
  // Overwrites each rank's own figure. The schedules must agree, because rank 0 checks the owner,
  // first plan and length of every incoming range against its own.
  MPI_Bcast(&chunk, 1, MPI_UINT64_T, 0, comm.get());
  const Schedule schedule{plans, static_cast<std::size_t>(chunk), ranks};

  // The temporary is destroyed at the end of the statement, which joins its threads before `comm`
  // is freed.
  if (comm.rank() == 0) return Root(comm, problem, limits, control, options, schedule, threads).run();
  return Worker(comm, problem, limits, control, schedule, threads).run();
}

bool is_answer(const WorkerEnd& end) noexcept { return planning::is_answer_alternative(end.outcome_index); }

// The flags are gathered everywhere, so all ranks pick the same lowest failing rank and use it as
// the root of the broadcasts. If ranks 2 and 5 fail, everyone returns rank 2's message.
std::optional<RankFailure> first_failure(MPI_Comm comm, const std::optional<std::string>& local_failure) {
  int size = 1;
  MPI_Comm_size(comm, &size);
  const int mine = local_failure ? 1 : 0;
  std::vector<int> all(static_cast<std::size_t>(size));
  MPI_Allgather(&mine, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
  const auto it = std::find(all.begin(), all.end(), 1);
  if (it == all.end()) return std::nullopt;
  const int failing = static_cast<int>(it - all.begin());
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // Only the failing rank reads its optional, which is set there because its flag was 1.
  std::string message = rank == failing ? *local_failure : std::string();
  std::uint64_t length = message.size();
  // The length goes first, since the receivers must size their strings and both sides of the
  // second broadcast must give the same count.
  MPI_Bcast(&length, 1, MPI_UINT64_T, failing, comm);
  message.resize(length);
  MPI_Bcast(message.data(), static_cast<int>(length), MPI_CHAR, failing, comm);
  return RankFailure{failing, std::move(message)};
}

}  // namespace qor::mpi
