// qor-solve-mpi: qor-solve over MPI ranks. Every rank reads the problem file and searches its
// share of the plans; rank 0 shows the progress of all of them, writes the one outcome file and
// the summary, and its exit status is every rank's (mpirun passes it on).

#include <mpi.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/mpi/distributed_search.hpp"
#include "qor/problem/sha256.hpp"
#include "cli/support/support.hpp"

namespace {

using namespace qor;

constexpr const char* program = "qor-solve-mpi";
constexpr const char* mpi_usage = "usage: qor-solve-mpi PROBLEM.json [--threads N] [--output FILE] [--quiet] [--progress]";

std::optional<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

mpi::Digest digest_of(std::string_view bytes) {
  return problem::sha256(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

// The program file this rank runs: ranks started from different builds are refused. A system
// without /proc/self/exe compares nothing here (all zeros).
mpi::Digest build_digest() {
  if (auto bytes = read_bytes("/proc/self/exe")) return digest_of(*bytes);
  return {};
}

// mpirun keeps SIGINT for itself (Ctrl-C at its terminal ends the whole job at once) but passes
// SIGUSR1 on to every rank, so SIGUSR1 is this program's stop request: like Ctrl-C on the
// process of one rank, the run stops everywhere and reports it.
class ForwardedStop {
 public:
  // SIGUSR1 must be blocked in every thread before this is made.
  ForwardedStop() {
    watcher_ = std::jthread([this](std::stop_token done) {
      const sigset_t wait_for = signals();
      while (!done.stop_requested()) {
        const timespec period{0, 20'000'000};
        if (sigtimedwait(&wait_for, nullptr, &period) == SIGUSR1) {
          requested_.store(true);
          source_.request_stop();
          return;
        }
      }
    });
  }
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
  [[nodiscard]] bool requested() const { return requested_.load(); }

 private:
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
  }
  std::stop_source source_;
  std::atomic<bool> requested_{false};
  std::jthread watcher_;
};

struct Arguments {
  cli::CommandLine line;
  bool progress = false;  // draw the bar even when standard error is not a terminal, as under mpirun
};

std::variant<Arguments, std::string> parse(int argc, char** argv) {
  std::vector<const char*> rest;
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--progress") {
      a.progress = true;
    } else if (std::string_view(argv[i]) == "--full") {
      return std::string("--full: records are always compact here");
    } else {
      rest.push_back(argv[i]);
    }
  }
  auto parsed = cli::parse_command_line(rest);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  a.line = std::get<cli::CommandLine>(std::move(parsed));
  if (a.line.method == io::SearchMethod::pruned || a.line.certificate) {
    return std::string("--method pruned and --certificate: the distributed search is the exhaustive one");
  }
  return a;
}

// Collective: every rank learns whether every rank's command line is usable, before any rank
// can leave (mpirun's "A : B" gives ranks command lines of their own; a rank that left alone
// would leave the others waiting for it in the next collective). Ranks may differ in what is
// theirs (the path of their copy of the problem, their threads; the digests compare the problem
// itself later), but not in whether they run: --help is everywhere or nowhere.
std::variant<Arguments, std::string> agreed_command_line(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  const auto* arguments = std::get_if<Arguments>(&parsed);
  int help = arguments != nullptr && arguments->line.help ? 1 : 0;
  const int mine = help;
  MPI_Bcast(&help, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::optional<std::string> local_failure;
  if (auto* error = std::get_if<std::string>(&parsed)) {
    local_failure = std::move(*error);
  } else if (mine != help) {
    local_failure = mine != 0 ? "--help here but not on rank 0" : "--help on rank 0 but not here";
  }
  if (auto failure = mpi::first_failure(MPI_COMM_WORLD, local_failure)) {
    return "rank " + std::to_string(failure->rank) + ": " + failure->message;
  }
  return std::get<Arguments>(std::move(parsed));
}

// What every rank returns, as rank 0 decides it. Every path through here makes the same
// collective calls on every rank, so that none waits for a rank that has left.
int run(int rank, int argc, char** argv, const cli::Interrupt& interrupt, const ForwardedStop& forwarded) {
  auto agreed = agreed_command_line(argc, argv);
  if (const auto* error = std::get_if<std::string>(&agreed)) {
    if (rank == 0) std::fprintf(stderr, "%s: %s\n%s\n", program, error->c_str(), mpi_usage);
    return cli::exit_usage;
  }
  const Arguments args = std::get<Arguments>(std::move(agreed));
  if (args.line.help) {
    if (rank == 0) std::printf("%s\n", mpi_usage);
    return cli::exit_solved;
  }

  const auto read_start = std::chrono::steady_clock::now();
  io::ReadResult read = io::read_problem_file(args.line.problem_path);
  std::optional<std::string> bytes;
  std::optional<std::string> local_failure;
  if (const auto* error = std::get_if<io::ReadError>(&read)) {
    local_failure = io::to_string(*error);
  } else if (!(bytes = read_bytes(args.line.problem_path))) {
    local_failure = args.line.problem_path + ": could not be read again for its digest";
  } else if (rank == 0) {
    // Rank 0 writes the outcome and holds every plan's compact record: both are checked before
    // the search, so that a bad path or records that cannot fit cost no search time.
    io::ProblemFile& file = std::get<io::ProblemFile>(read);
    file.search.records = io::RecordDetail::compact;
    if (args.line.output) local_failure = cli::OutputFile::check(*args.line.output);
    if (!local_failure) {
      if (auto refusal = cli::memory_refusal(file)) local_failure = args.line.problem_path + ": " + *refusal;
    }
  }
  const auto read_time = std::chrono::steady_clock::now() - read_start;
  if (auto failure = mpi::first_failure(MPI_COMM_WORLD, local_failure)) {
    if (rank == 0) std::fprintf(stderr, "%s: rank %d: %s\n", program, failure->rank, failure->message.c_str());
    return cli::exit_invalid;
  }

  io::ProblemFile& file = std::get<io::ProblemFile>(read);
  if (args.line.threads) file.search.threads = *args.line.threads;
  mpi::DistributedOptions options;
  options.threads = file.search.threads;
  options.problem_digest = digest_of(*bytes);
  options.build_digest = build_digest();
  cli::ProgressBar bar(stderr, rank == 0 && !args.line.quiet && (args.progress || cli::is_terminal(stderr)));
  options.progress = [&bar](const planning::SearchProgress& p) { bar.update(p); };

  std::stop_source stop_source;
  const auto request_stop = [&stop_source] { stop_source.request_stop(); };
  const std::stop_callback on_interrupt(interrupt.token(), request_stop);
  const std::stop_callback on_forwarded(forwarded.token(), request_stop);
  const planning::RunControl control{stop_source.get_token(), std::nullopt, file.search.absolute_tolerance,
                                     file.search.relative_tolerance};
  const auto start = std::chrono::steady_clock::now();
  mpi::DistributedOutcome outcome =
      mpi::search_finite_minimax_distributed(MPI_COMM_WORLD, file.problem, file.limits, control, options);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  bar.finish();

  if (const auto* failure = std::get_if<mpi::RankFailure>(&outcome)) {
    if (rank == 0) std::fprintf(stderr, "%s: rank %d: %s\n", program, failure->rank, failure->message.c_str());
    return cli::exit_invalid;
  }
  if (rank != 0) return cli::exit_solved;  // rank 0's status replaces it

  cli::SearchRun result{std::get<planning::CompactMinimaxOutcome>(std::move(outcome)), elapsed};
  const auto& compact = std::get<planning::CompactMinimaxOutcome>(result.outcome);
  // A stop request on any rank ends the run as an interruption, whichever rank saw it first.
  const auto* stop = std::get_if<StopReport>(&compact);
  if (interrupt.interrupted() || forwarded.requested() || (stop != nullptr && stop->reason == StopReason::cancelled)) {
    // The StopReport first: the line says which check of which rank's search saw the stop.
    if (stop != nullptr) std::fputs(cli::summary(args.line.problem_path, file, result, read_time).c_str(), stderr);
    std::fprintf(stderr, "%s: interrupted, no outcome written\n", args.line.problem_path.c_str());
    return interrupt.interrupted() ? interrupt.exit_status() : cli::exit_interrupted;
  }
  const int status = cli::exit_status_for(compact);
  if (status != cli::exit_solved) {
    std::fputs(cli::summary(args.line.problem_path, file, result, read_time).c_str(), stderr);
    return status;
  }
  const std::string text = io::write_outcome(file.problem, compact);
  if (auto failure = cli::write_output(args.line.output, text, interrupt.token())) {
    if (interrupt.interrupted()) {
      std::fprintf(stderr, "%s: interrupted, no outcome written\n", args.line.problem_path.c_str());
      return interrupt.exit_status();
    }
    std::fprintf(stderr, "%s: %s\n", program, failure->c_str());
    return cli::exit_invalid;
  }
  if (!args.line.quiet) {
    std::fputs(cli::summary(args.line.problem_path, file, result, read_time, text.size()).c_str(), stderr);
  }
  return cli::exit_solved;
}

// Rank 0's own failures after the search (memory running out while the outcome is written) are
// its status like any other; the other ranks are waiting for it in the status broadcast.
int run_reported(int rank, int argc, char** argv, const cli::Interrupt& interrupt, const ForwardedStop& forwarded) {
  try {
    return run(rank, argc, argv, interrupt, forwarded);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: rank %d: memory ran out\n", program, rank);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: rank %d: %s\n", program, rank, e.what());
  }
  return cli::exit_invalid;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The stop signals are blocked before any thread starts (the two watchers and MPI's own), so
  // that each reaches only the watcher that waits for it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const cli::Interrupt interrupt;
  const ForwardedStop forwarded;
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int status = run_reported(rank, argc, argv, interrupt, forwarded);
  // Every rank ends with rank 0's status, so that mpirun passes on one status whatever rank it
  // looks at.
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return status;
}
