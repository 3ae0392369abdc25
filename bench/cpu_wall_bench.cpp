// cpu_wall_bench.cpp - CPU time against wall time of the default run as a user starts it: the
// torv host with the plug-in, commands START and QUIT from standard input. A threaded system
// BLAS (OpenBLAS as libblas.so.3) whose idle threads spin shows here as a ratio well above 1.
//
// The host runs as a child process; its user and system time come from wait4. Median of seven.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitions = 7;

struct Sample {
  double wall = 0.0;  // seconds
  double cpu = 0.0;   // user + system, seconds
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

bool runOnce(const std::filesystem::path& commands, Sample& sample) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int in = open(commands.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    execl(TORV_HOST_PATH, TORV_HOST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126) return false;
  sample.wall = std::chrono::duration<double>(end - start).count();
  sample.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "torv-cpu-wall-bench";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  const auto commands = dir / "run.cmd";
  {
    std::ofstream file(commands);
    file << "START\nQUIT\n";
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", commands.c_str());
      return 1;
    }
  }

  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> ratios;
  for (int k = 0; k < kRepetitions; ++k) {
    Sample s;
    if (!runOnce(commands, s)) {
      std::fprintf(stderr, "the host did not run: %s\n", TORV_HOST_PATH);
      return 1;
    }
    walls.push_back(s.wall);
    cpus.push_back(s.cpu);
    ratios.push_back(s.wall > 0.0 ? s.cpu / s.wall : 0.0);
  }
  // The library the plug-in takes as libblas.so.3, and whether it is OpenBLAS.
  void* blas = dlopen("libblas.so.3", RTLD_NOW | RTLD_LOCAL);
  using Count = int (*)();
  const auto processors =
      blas ? reinterpret_cast<Count>(dlsym(blas, "openblas_get_num_procs")) : nullptr;
  if (processors) {
    std::printf("BLAS: OpenBLAS, %d processors\n", processors());
  } else {
    std::printf("BLAS: %s\n", blas ? "not OpenBLAS" : "libblas.so.3 not found");
  }
  std::printf("default run through torv (START; QUIT), %d runs\n", kRepetitions);
  std::printf("wall time, median (ms)     %8.1f\n", 1e3 * median(walls));
  std::printf("CPU time, median (ms)      %8.1f\n", 1e3 * median(cpus));
  std::printf("CPU / wall, median         %8.2f\n", median(ratios));
  return 0;
}
