#!/usr/bin/env bash
# Strong-scaling table of the search: the same workload over 1, 2, 4, 8 and every core as MPI
# ranks (one thread each) and as threads in one process. Run it on an otherwise idle machine.
# usage: bench/mpi/scaling.sh [BUILD_DIR] [STAGES]   (default build/release, 6)
set -euo pipefail
build=${1:-build/release}
stages=${2:-6}
bench=$build/bench/mpi/qor_mpi_scaling_bench
cores=$(nproc)
counts="1 2 4 8"
[ "$cores" -gt 8 ] && counts="$counts $cores"
# Root in a container is common; OpenMPI refuses it unless told.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
for n in $counts; do
  mpirun --oversubscribe --bind-to none -np "$n" "$bench" --mpi --threads 1 --stages "$stages"
  mpirun -np 1 --bind-to none "$bench" --threads-only --threads "$n" --stages "$stages"
done
