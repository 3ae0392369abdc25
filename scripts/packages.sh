# packages.sh - sourced by scripts/run and scripts/test: makes sure the Debian packages the build
# (and, for scripts/test, its tests) need are installed, installing them when run as root. clang and its run-time
# library (the libFuzzer and sanitizer runtimes) build the fuzz harnesses; OpenBLAS is the
# threaded BLAS users have, which the tests check the plug-in keeps to one thread; rsvg-convert
# renders the host's SVG plots in the tests; librsvg and cairo render torv's PNG and PDF pages;
# headless Chromium shows the plots gallery in the tests; Ghostscript, hp2xx and plotutils'
# tek2plot read the PostScript, HP-GL and Tektronix plot files in the tests.
# shellcheck shell=bash

# What building and running torv needs: scripts/run asks for these only.
torv_run_packages=(cmake ninja-build g++ pkg-config libedit-dev libblas-dev)
torv_run_packages+=(librsvg2-dev libcairo2-dev) # torv renders its PNG and PDF plot pages with them
torv_run_packages+=(libzip-dev libexpat1-dev)      # torv --fmu unpacks an FMU and reads its description
torv_run_packages+=(libsuitesparse-dev)             # KLU factors the iteration matrices of large models
torv_run_packages+=(liblapack-dev)                  # and LAPACK's blocked LU the mid-sized ones

# Everything else is for the tests, the benchmarks and the tools' own tests: scripts/test asks
# for these as well.
torv_test_packages=(libgtest-dev libbenchmark-dev libsundials-dev clang libclang-rt-14-dev)
torv_test_packages+=(libopenblas0-pthread) # a threaded libblas.so.3, as users have: tests check it
torv_test_packages+=(librsvg2-bin)
torv_test_packages+=(chromium) # headless, shows the plots gallery page in the tests
torv_test_packages+=(liblapack-dev) # also the tests' reference for the eigen solver
torv_test_packages+=(python3-scipy) # reads the matrix files in the tests (Debian's python, /usr/bin/python3)
torv_test_packages+=(python3-pybind11 python3-dev python3-numpy python3-pytest) # the torv Python module and its tests
torv_test_packages+=(ghostscript hp2xx plotutils) # read the plot drivers' files in the tests
torv_test_packages+=(parallel slurmctld slurmd slurm-client munge) # scripts/sweep: GNU parallel; Slurm for scripts/slurm-local
torv_test_packages+=(gcovr valgrind) # scripts/coverage and scripts/memcheck

# torv_ensure_packages [run]: with "run", only what building and running torv needs.
torv_ensure_packages() {
  local missing=() package wanted=("${torv_run_packages[@]}")
  [[ ${1:-} == run ]] || wanted+=("${torv_test_packages[@]}")
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing ${missing[*]}" >&2
    apt-get update >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}
