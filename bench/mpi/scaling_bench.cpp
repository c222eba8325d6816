// Strong scaling of the search on the catalogue's unconstrained double integrator
// x' = [1 1; 0 1] x + [0.5; 1] u + w, |w|inf <= 0.1, five inputs in [-1, 1] (15,625 plans of
// 4,096 terminal vertices at six stages): over MPI ranks (run it under mpirun), or over threads
// in one process for the same core count. Rank 0 prints one line: the mode, ranks, threads per
// rank, the best wall time of the repetitions, and the peak resident memory of every rank.
//
// usage: qor_mpi_scaling_bench [--mpi | --threads-only] [--threads N] [--stages T] [--repeat R]

#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/mpi/distributed_search.hpp"
#include "qor/planning/search.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  bool mpi_mode = true;
  std::size_t threads = 1, stages = 6, repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--mpi") {
      mpi_mode = true;
    } else if (a == "--threads-only") {
      mpi_mode = false;
    } else if (a == "--threads" && has_value) {
      threads = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--stages" && has_value) {
      stages = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--repeat" && has_value) {
      repeat = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else {
      if (rank == 0) std::fprintf(stderr, "usage: %s [--mpi | --threads-only] [--threads N] [--stages T] [--repeat R]\n", argv[0]);
      MPI_Finalize();
      return 2;
    }
  }

  const planning::FiniteMinimaxProblem problem = testing::workloads::unconstrained_double_integrator_problem(stages);
  const planning::SearchLimits limits{std::size_t{1} << 40, std::size_t{1} << 40, 1e-9};
  double best = 1e300;
  double value = 0.0;
  std::size_t plans = 0;
  for (std::size_t r = 0; r < repeat; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const auto start = std::chrono::steady_clock::now();
    planning::CompactMinimaxOutcome outcome;
    if (mpi_mode) {
      mpi::DistributedOptions options;
      options.threads = threads;
      auto result = mpi::search_finite_minimax_distributed(MPI_COMM_WORLD, problem, limits, {}, options);
      if (auto* o = std::get_if<planning::CompactMinimaxOutcome>(&result)) outcome = std::move(*o);
    } else if (rank == 0) {
      planning::SearchOptions options;
      options.threads = threads;
      outcome = planning::search_finite_minimax_compact(problem, limits, {}, options);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (const auto* optimal = std::get_if<planning::CompactOptimal>(&outcome)) {
      value = optimal->value;
      plans = optimal->plans.size();
    }
  }

  const double mine = peak_rss_mb();
  std::vector<double> rss(static_cast<std::size_t>(size));
  MPI_Gather(&mine, 1, MPI_DOUBLE, rss.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf("%-7s ranks %2d threads %2zu plans %zu value %.17g seconds %.3f peak_MB_per_rank", mpi_mode ? "mpi" : "threads",
                size, threads, plans, value, best);
    for (double m : rss) std::printf(" %.0f", m);
    std::printf("\n");
  }
  MPI_Finalize();
  return 0;
}
