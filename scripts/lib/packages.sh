# Shared by scripts/test and scripts/run: install the Debian packages the build needs, asking
# apt only for what is missing so that a ready machine does not wait on it.
QOR_PACKAGES=(g++ cmake ninja-build git libgtest-dev libgmock-dev libbenchmark-dev
              nlohmann-json3-dev libeigen3-dev)
# clang 14 and its sanitizer runtimes, for the sanitizer suite; clang-format for scripts/check-format.
QOR_CLANG_PACKAGES=(clang-14 libclang-rt-14-dev clang-format-14)
# scripts/report and its tests (Debian's /usr/bin/python3).
QOR_REPORT_PACKAGES=(python3-matplotlib python3-scipy python3-pytest)
# The Python module and its tests.
QOR_PYTHON_PACKAGES=(python3-dev pybind11-dev python3-numpy python3-pytest python3-matplotlib python3-pip python3-setuptools
  python3-wheel python3-mypy python3-venv)
# The API reference (scripts/docs).
QOR_DOCS_PACKAGES=(doxygen)
# The search over MPI ranks, qor-solve-mpi and their tests (OpenMPI).
QOR_MPI_PACKAGES=(libopenmpi-dev openmpi-bin)

qor_ensure_packages() {
  local missing=() pkg
  for pkg in "${QOR_PACKAGES[@]}" "$@"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
}

qor_jobs() { nproc 2>/dev/null || echo 2; }
