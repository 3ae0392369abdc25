// brusselator_bench.cpp - the Brusselator line example (examples/models/brusselator, 2N states)
// side by side with SUNDIALS, at rtol = atol = 1.0E-4 to T = 10, for N = 10, 100, 1000, 5000:
//   - CVODE BDF with KLU (a CSC sparse matrix) and with LAPACK dense LU (dgetrf/dgetrs behind a
//     small SUNLinearSolver of this file, since Debian ships no LAPACK dense solver module);
//   - IDA on the residual F = y' - f(y), with KLU and with LAPACK dense LU;
//   - TORV IALG 2 (stiff multistep) and IALG 10 (DASSL) on the example's model code, in process
//     (the START alone is timed), and the whole torv process on the plug-in brusselatorN.so.
// Every SUNDIALS path uses the analytic Jacobian below (the same entries in sparse and dense
// storage) and the example's own derivative routine; TORV forms its iteration matrices by
// differences, as it does for any model. For each: steps, evaluations (f or residual),
// Jacobians, LU factorisations, wall and CPU time (medians) and the final states' deviation
// max |x - ref| / (atol + rtol |ref|) from CVODE with KLU at 1.0E-10.
//
// A path whose matrix is dense is capped by size (--dense-max, --torv-max: grid points N); a
// capped path is shown as skipped. OpenBLAS threads: run with OPENBLAS_NUM_THREADS=1 for a
// one-core comparison (the brusselator_table target does).
//
//   brusselator_bench [--sizes 10,100,1000,5000] [--runs K] [--dense-max N] [--torv-max N]
//                     [--budget SECONDS] [--torv-set "SET CJVITG=.F."] [--markdown]
#include <cvode/cvode.h>
#include <fcntl.h>
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <spawn.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <torv/model_kit.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../examples/models/brusselator/brusselator.h"
#include "exec/executive.h"
#include "model/kit_model.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t transLength);
}

extern char** environ;

namespace {

constexpr double kEnd = 10.0;
constexpr double kTolerance = 1e-4;
constexpr double kReferenceTolerance = 1e-10;

// ---------------------------------------------------------------- measurements

struct Outcome {
  bool skipped = false;
  bool failed = false;
  std::string note;
  std::vector<double> wall;  // ms, one per run
  std::vector<double> cpu;
  long steps = 0;
  long evaluations = 0;
  long jacobians = 0;
  long factorisations = 0;
  std::vector<double> y;  // the final states
};

double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}
double wallNow() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---------------------------------------------------------------- the model's code, outside

class QuietServices final : public torv::kit::Services {
 public:
  void requestStop(std::string_view) override {}
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
};

// The example's derivative routine and parameters for SUNDIALS, and its analytic Jacobian.
class Equations {
 public:
  virtual ~Equations() = default;
  int size = 0;
  double a = 1.0, b = 3.0, alpha = 1.0 / 50.0;
  std::vector<double> y0;
  // f(t, y) into f; the counter counts calls.
  virtual void f(double t, const double* y, double* out) = 0;
  long calls = 0;

  // The nonzeros of df/dy in compressed columns (rows ascending), each column of u_i holding
  // rows u_{i-1}, u_i, v_i, u_{i+1} and each column of v_i rows v_{i-1}, u_i, v_i, v_{i+1}.
  // `diagonalShift` is added to the diagonal and the whole matrix scaled by `scale` (IDA:
  // cj I - df/dy is scale -1, shift -cj).
  template <class Put>
  void jacobian(const double* y, double scale, double diagonalShift, Put put) const {
    const int n = size / 2;
    const double c = alpha * (n + 1.0) * (n + 1.0);
    for (int i = 0; i < n; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      const int ru = 2 * i, rv = 2 * i + 1;
      // column of u_i
      if (i > 0) put(ru, ru - 2, scale * c);
      put(ru, ru, scale * (2.0 * u * v - (b + 1.0) - 2.0 * c) + diagonalShift);
      put(ru, rv, scale * (b - 2.0 * u * v));
      if (i < n - 1) put(ru, ru + 2, scale * c);
      // column of v_i
      if (i > 0) put(rv, rv - 2, scale * c);
      put(rv, ru, scale * (u * u));
      put(rv, rv, scale * (-u * u - 2.0 * c) + diagonalShift);
      if (i < n - 1) put(rv, rv + 2, scale * c);
    }
  }
  long nonzeros() const { return 8L * (size / 2) - 4; }
};

template <int N>
class ExampleEquations final : public Equations {
 public:
  ExampleEquations() {
    size = 2 * N;
    const double* ic = static_cast<const double*>(blocks_[9]);
    y0.assign(ic, ic + size);
    const auto* reals = static_cast<const brusselator::Reals*>(blocks_[13]);
    a = reals->A;
    b = reals->B;
    alpha = reals->ALPHA;
  }
  void f(double t, const double* y, double* out) override {
    ++calls;
    static_cast<torv::kit::RunControlBlock*>(blocks_[0])->T = t;
    auto* x = static_cast<double*>(blocks_[7]);
    auto* dx = static_cast<double*>(blocks_[8]);
    std::copy(y, y + size, x);
    code_.derivatives(run_);
    std::copy(dx, dx + size, out);
  }

 private:
  brusselator::Brusselator<N> code_;
  torv::kit::BlockList blocks_ = code_.blocks();
  QuietServices services_;
  torv::kit::Run run_{*static_cast<torv::kit::RunControlBlock*>(blocks_[0]),
                      static_cast<double*>(blocks_[7]), static_cast<double*>(blocks_[8]),
                      static_cast<double*>(blocks_[9]), services_};
};

// ---------------------------------------------------------------- LAPACK dense solver

struct LapackContent {
  int n = 0;
  std::vector<int> pivots;
  int info = 0;
};
LapackContent* lapack(SUNLinearSolver s) {
  return static_cast<LapackContent*>(s->content);
}

SUNLinearSolver_Type lapackType(SUNLinearSolver) {
  return SUNLINEARSOLVER_DIRECT;
}
SUNLinearSolver_ID lapackId(SUNLinearSolver) {
  return SUNLINEARSOLVER_CUSTOM;
}
int lapackInitialize(SUNLinearSolver) {
  return SUNLS_SUCCESS;
}
int lapackSetup(SUNLinearSolver s, SUNMatrix a) {
  LapackContent& c = *lapack(s);
  dgetrf_(&c.n, &c.n, SM_DATA_D(a), &c.n, c.pivots.data(), &c.info);
  return c.info > 0 ? SUNLS_LUFACT_FAIL : (c.info < 0 ? SUNLS_PACKAGE_FAIL_UNREC : SUNLS_SUCCESS);
}
int lapackSolve(SUNLinearSolver s, SUNMatrix a, N_Vector x, N_Vector b, sunrealtype) {
  LapackContent& c = *lapack(s);
  N_VScale(1.0, b, x);
  const int one = 1;
  dgetrs_("N", &c.n, &one, SM_DATA_D(a), &c.n, c.pivots.data(), N_VGetArrayPointer(x), &c.n,
          &c.info, 1);
  return c.info == 0 ? SUNLS_SUCCESS : SUNLS_PACKAGE_FAIL_UNREC;
}
sunindextype lapackLastFlag(SUNLinearSolver s) {
  return lapack(s)->info;
}
int lapackFree(SUNLinearSolver s) {
  if (s == nullptr) return SUNLS_SUCCESS;
  delete lapack(s);
  s->content = nullptr;
  SUNLinSolFreeEmpty(s);
  return SUNLS_SUCCESS;
}

SUNLinearSolver lapackDense(int n, SUNContext context) {
  SUNLinearSolver s = SUNLinSolNewEmpty(context);
  s->ops->gettype = lapackType;
  s->ops->getid = lapackId;
  s->ops->initialize = lapackInitialize;
  s->ops->setup = lapackSetup;
  s->ops->solve = lapackSolve;
  s->ops->lastflag = lapackLastFlag;
  s->ops->free = lapackFree;
  auto* content = new LapackContent;
  content->n = n;
  content->pivots.assign(static_cast<std::size_t>(n), 0);
  s->content = content;
  return s;
}

// ---------------------------------------------------------------- SUNDIALS runs

enum class Linear { kKlu, kLapack };

void fillSparse(const Equations& e, const double* y, double scale, double shift, SUNMatrix j) {
  sunindextype* colptr = SUNSparseMatrix_IndexPointers(j);
  sunindextype* rowval = SUNSparseMatrix_IndexValues(j);
  double* data = SUNSparseMatrix_Data(j);
  sunindextype at = 0;
  int column = -1;
  e.jacobian(y, scale, shift, [&](int col, int row, double value) {
    while (column < col) colptr[++column] = at;
    rowval[at] = row;
    data[at] = value;
    ++at;
  });
  while (column < e.size) colptr[++column] = at;
}
void fillDense(const Equations& e, const double* y, double scale, double shift, SUNMatrix j) {
  SUNMatZero(j);
  double* data = SM_DATA_D(j);
  const auto n = static_cast<std::size_t>(e.size);
  e.jacobian(y, scale, shift, [&](int col, int row, double value) {
    data[static_cast<std::size_t>(col) * n + static_cast<std::size_t>(row)] = value;
  });
}

int cvodeRhs(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
  static_cast<Equations*>(data)->f(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
  return 0;
}
int cvodeJacSparse(sunrealtype, N_Vector y, N_Vector, SUNMatrix j, void* data, N_Vector, N_Vector,
                   N_Vector) {
  fillSparse(*static_cast<Equations*>(data), N_VGetArrayPointer(y), 1.0, 0.0, j);
  return 0;
}
int cvodeJacDense(sunrealtype, N_Vector y, N_Vector, SUNMatrix j, void* data, N_Vector, N_Vector,
                  N_Vector) {
  fillDense(*static_cast<Equations*>(data), N_VGetArrayPointer(y), 1.0, 0.0, j);
  return 0;
}

struct IdaData {
  Equations* e;
  std::vector<double> f;
};
int idaResidual(sunrealtype t, N_Vector y, N_Vector yp, N_Vector r, void* data) {
  auto& d = *static_cast<IdaData*>(data);
  d.e->f(t, N_VGetArrayPointer(y), d.f.data());
  const double* p = N_VGetArrayPointer(yp);
  double* out = N_VGetArrayPointer(r);
  for (int i = 0; i < d.e->size; ++i) out[i] = p[i] - d.f[static_cast<std::size_t>(i)];
  return 0;
}
int idaJacSparse(sunrealtype, sunrealtype cj, N_Vector y, N_Vector, N_Vector, SUNMatrix j,
                 void* data, N_Vector, N_Vector, N_Vector) {
  fillSparse(*static_cast<IdaData*>(data)->e, N_VGetArrayPointer(y), -1.0, cj, j);
  return 0;
}
int idaJacDense(sunrealtype, sunrealtype cj, N_Vector y, N_Vector, N_Vector, SUNMatrix j,
                void* data, N_Vector, N_Vector, N_Vector) {
  fillDense(*static_cast<IdaData*>(data)->e, N_VGetArrayPointer(y), -1.0, cj, j);
  return 0;
}

// One CVODE run from T = 0 to 10; the whole of it (set-up included) is timed.
void runCvode(Equations& e, Linear linear, double tolerance, Outcome& o) {
  const double wall0 = wallNow(), cpu0 = cpuNow();
  const int n = e.size;
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(n, context);
  std::copy(e.y0.begin(), e.y0.end(), N_VGetArrayPointer(y));
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRhs, 0.0, y);
  CVodeSetUserData(cvode, &e);
  CVodeSStolerances(cvode, tolerance, tolerance);
  CVodeSetMaxNumSteps(cvode, 10000000);
  SUNMatrix a = nullptr;
  SUNLinearSolver ls = nullptr;
  if (linear == Linear::kKlu) {
    a = SUNSparseMatrix(n, n, e.nonzeros(), CSC_MAT, context);
    ls = SUNLinSol_KLU(y, a, context);
    CVodeSetLinearSolver(cvode, ls, a);
    CVodeSetJacFn(cvode, cvodeJacSparse);
  } else {
    a = SUNDenseMatrix(n, n, context);
    ls = lapackDense(n, context);
    CVodeSetLinearSolver(cvode, ls, a);
    CVodeSetJacFn(cvode, cvodeJacDense);
  }
  e.calls = 0;
  sunrealtype reached = 0.0;
  const int flag = CVode(cvode, kEnd, y, &reached, CV_NORMAL);
  o.wall.push_back(wallNow() - wall0);
  o.cpu.push_back(cpuNow() - cpu0);
  if (flag < 0) {
    o.failed = true;
    o.note = "CVODE failed at T = " + std::to_string(reached);
  }
  long lin = 0;
  CVodeGetNumSteps(cvode, &o.steps);
  CVodeGetNumRhsEvals(cvode, &o.evaluations);
  CVodeGetNumLinRhsEvals(cvode, &lin);
  o.evaluations += lin;
  CVodeGetNumJacEvals(cvode, &o.jacobians);
  CVodeGetNumLinSolvSetups(cvode, &o.factorisations);
  o.y.assign(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(y);
  SUNContext_Free(&context);
}

// One IDA run: y'(0) = f(y(0)) is consistent, so no initial-condition solve.
void runIda(Equations& e, Linear linear, Outcome& o) {
  const double wall0 = wallNow(), cpu0 = cpuNow();
  const int n = e.size;
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(n, context);
  N_Vector yp = N_VNew_Serial(n, context);
  std::copy(e.y0.begin(), e.y0.end(), N_VGetArrayPointer(y));
  e.f(0.0, N_VGetArrayPointer(y), N_VGetArrayPointer(yp));
  IdaData data{&e, std::vector<double>(static_cast<std::size_t>(n))};
  void* ida = IDACreate(context);
  IDAInit(ida, idaResidual, 0.0, y, yp);
  IDASetUserData(ida, &data);
  IDASStolerances(ida, kTolerance, kTolerance);
  IDASetMaxNumSteps(ida, 10000000);
  SUNMatrix a = nullptr;
  SUNLinearSolver ls = nullptr;
  if (linear == Linear::kKlu) {
    a = SUNSparseMatrix(n, n, e.nonzeros(), CSC_MAT, context);
    ls = SUNLinSol_KLU(y, a, context);
    IDASetLinearSolver(ida, ls, a);
    IDASetJacFn(ida, idaJacSparse);
  } else {
    a = SUNDenseMatrix(n, n, context);
    ls = lapackDense(n, context);
    IDASetLinearSolver(ida, ls, a);
    IDASetJacFn(ida, idaJacDense);
  }
  e.calls = 0;
  sunrealtype reached = 0.0;
  const int flag = IDASolve(ida, kEnd, &reached, y, yp, IDA_NORMAL);
  o.wall.push_back(wallNow() - wall0);
  o.cpu.push_back(cpuNow() - cpu0);
  if (flag < 0) {
    o.failed = true;
    o.note = "IDA failed at T = " + std::to_string(reached);
  }
  long lin = 0;
  IDAGetNumSteps(ida, &o.steps);
  IDAGetNumResEvals(ida, &o.evaluations);
  IDAGetNumLinResEvals(ida, &lin);
  o.evaluations += lin;
  IDAGetNumJacEvals(ida, &o.jacobians);
  IDAGetNumLinSolvSetups(ida, &o.factorisations);
  o.y.assign(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
  IDAFree(&ida);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(yp);
  N_VDestroy(y);
  SUNContext_Free(&context);
}

// ---------------------------------------------------------------- TORV in process

// Counts what the integrator asks of the model (as bench/stiff_bench.cpp does): every
// evaluation, each try's first evaluation (ZZFRFL) and the runs of Jacobian evaluations.
class CountingModel final : public torv::Model {
 public:
  explicit CountingModel(std::unique_ptr<torv::Model> inner) : inner_(std::move(inner)) {}
  torv::DictionaryData dictionary() const override { return inner_->dictionary(); }
  void* runtimeBlock(std::string_view name) override { return inner_->runtimeBlock(name); }
  void mainRoutine(torv::Executive& exec) override { inner_->mainRoutine(exec); }
  void derivatives(torv::Executive& exec) override {
    const torv::RunBlocks& r = exec.run();
    ++evaluations;
    const bool jacobian = (*r.jefl & 1) != 0;
    if (jacobian && !inJacobian_) ++jacobians;
    inJacobian_ = jacobian;
    if ((*r.frfl & 1) != 0 && (*r.icfl & 1) == 0) {
      if (tries > 0 && *r.t > lastTry_) ++steps;
      lastTry_ = *r.t;
      ++tries;
    }
    inner_->derivatives(exec);
  }
  void reset() {
    evaluations = jacobians = tries = steps = 0;
    inJacobian_ = false;
    lastTry_ = 0.0;
  }
  void finish() {
    if (tries > 0) ++steps;
  }
  long evaluations = 0;
  long jacobians = 0;
  long tries = 0;
  long steps = 0;

 private:
  std::unique_ptr<torv::Model> inner_;
  bool inJacobian_ = false;
  double lastTry_ = 0.0;
};

// What the statistics lines at the end of a run said (a host callback has no context).
struct Statistics {
  long factorisations = -1;  // "Number of LU decompositions was"
  long jacobians = -1;       // "Number of Jacobian evaluations"
  long steps = -1;           // "Total number of steps"
  bool failure = false;      // an integration failure was reported
  std::string failureText;
};
Statistics& statistics() {
  static Statistics s;
  return s;
}
long lastNumber(const std::string& line) {
  std::size_t end = line.find_last_of("0123456789");
  if (end == std::string::npos) return -1;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
  return std::stol(line.substr(begin, end - begin + 1));
}
void outputText(const char* text, int length) {
  const std::string line(text, static_cast<std::size_t>(std::max(length, 0)));
  Statistics& s = statistics();
  if (line.find("Number of LU decompositions was") != std::string::npos) {
    s.factorisations = lastNumber(line);
  } else if (line.find("Number of Jacobian evaluations") != std::string::npos) {
    s.jacobians = lastNumber(line);
  } else if (line.find("Total number of steps") != std::string::npos) {
    s.steps = lastNumber(line);
  } else if (line.find("Can-t satisfy") != std::string::npos ||
             line.find("Error return") != std::string::npos) {
    s.failure = true;
    s.failureText = line;
  }
}
int registerOutput(const char* name, void** slot) {
  if (std::strcmp(name, "outputText") == 0) {
    *slot = reinterpret_cast<void*>(&outputText);
    return 1;
  }
  return 0;
}

// One START of the example at the given algorithm, one communication interval (CINT = 10:
// TORV ends a step on every communication point, CVODE and IDA run through).
template <int N>
void runTorv(int ialg, const std::string& more, Outcome& o) {
  static constexpr const torv::kit::Declaration& kDecl = brusselator::kDeclaration<N>;
  static const torv::kit::Definition definition{
      torv::kit::kTablesOf<kDecl>.view(), &kDecl, []() -> std::unique_ptr<torv::kit::ModelCode> {
        return std::make_unique<brusselator::Brusselator<N>>();
      }};
  auto model = std::make_unique<CountingModel>(torv::makeKitModel(definition));
  CountingModel* counter = model.get();
  torv::Executive exec(std::move(model));
  char args[] = "-nC -L brusselator_bench.log";
  const std::string name = "/bench/brusselator" + std::to_string(N) + ".so";
  exec.modelInit(name.c_str(), args, &registerOutput);
  int status = 0;
  const std::string settings = "SET CINT=10 TSTOP=10 IALG=" + std::to_string(ialg);
  exec.execSimCommand(settings.data(), static_cast<int>(settings.size()), &status);
  if (!more.empty()) exec.execSimCommand(more.data(), static_cast<int>(more.size()), &status);
  counter->reset();
  statistics() = Statistics{};
  const double wall0 = wallNow(), cpu0 = cpuNow();
  exec.execSimCommand("START", 5, &status);
  o.wall.push_back(wallNow() - wall0);
  o.cpu.push_back(cpuNow() - cpu0);
  counter->finish();
  const Statistics& s = statistics();
  // The multistep method's steps are counted from its tries; DASSL says its own.
  o.steps = (ialg == 10 && s.steps >= 0) ? s.steps : counter->steps;
  o.evaluations = counter->evaluations;
  o.jacobians = s.jacobians >= 0 ? s.jacobians : counter->jacobians;
  // DASSL factorises every iteration matrix it forms, once.
  o.factorisations = s.factorisations >= 0 ? s.factorisations : o.jacobians;
  o.y.assign(exec.run().states, exec.run().states + 2 * N);
  if (s.failure || std::fabs(*exec.run().t - kEnd) > 1e-9) {
    o.failed = true;
    o.note = s.failure ? s.failureText : "run ended at T = " + std::to_string(*exec.run().t);
  }
  exec.quitSimModel();
}

// ---------------------------------------------------------------- TORV, the whole process

// torv --plugin brusselatorN.so session.cmd -- -nC, in the bench's scratch directory: wall
// time from spawn to exit and the child's CPU time (its rusage).
void runHost(int n, int ialg, const std::string& more, Outcome& o) {
  const std::string plugin =
      std::string(TORV_EXAMPLE_MODELS_DIR) + "/brusselator/brusselator" + std::to_string(n) + ".so";
  if (!std::filesystem::exists(plugin) || !std::filesystem::exists(TORV_HOST_PATH)) {
    o.skipped = true;
    o.note = "no " + plugin;
    return;
  }
  const std::string session = "host" + std::to_string(n) + "_" + std::to_string(ialg) + ".cmd";
  {
    std::ofstream out(session);
    out << "SET CINT=10 TSTOP=10 IALG=" << ialg << "\n";
    if (!more.empty()) out << more << "\n";
    out << "START\nQUIT\n";
    out.close();
    if (!out) {
      o.failed = true;
      o.note = "cannot write " + session;
      return;
    }
  }
  std::string host = TORV_HOST_PATH;
  std::string pluginSwitch = "--plugin", progress = "--no-progress", separator = "--",
              noCmd = "-nC";
  std::string pluginPath = plugin, sessionPath = session;
  char* const argv[] = {host.data(),        pluginSwitch.data(), pluginPath.data(), progress.data(),
                        sessionPath.data(), separator.data(),    noCmd.data(),      nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double wall0 = wallNow();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    o.failed = true;
    o.note = std::string("cannot start torv: ") + std::strerror(spawned);
    return;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  o.wall.push_back(wallNow() - wall0);
  o.cpu.push_back(1e3 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  1e-3 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    o.failed = true;
    o.note = "torv exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

// ---------------------------------------------------------------- the table

struct Options {
  std::vector<int> sizes = {10, 100, 1000, 5000};
  int runs = 5;
  int denseMax = 1000;   // grid points up to which the SUNDIALS dense paths run
  int torvMax = 1000;    // grid points up to which TORV's (dense) paths run
  double budget = 20.0;  // seconds: no more repetitions of a path once its runs took this long
  bool markdown = false;
  std::string torvSettings;  // one more command line for TORV's runs (--torv-set)
};

struct Row {
  int n = 0;
  std::string method;
  Outcome o;
  double deviation = 0.0;
};

double deviation(const std::vector<double>& y, const std::vector<double>& ref) {
  double worst = 0.0;
  for (std::size_t i = 0; i < y.size() && i < ref.size(); ++i) {
    const double d = std::fabs(y[i] - ref[i]) / (kTolerance + kTolerance * std::fabs(ref[i]));
    worst = std::max(worst, std::isfinite(d) ? d : INFINITY);
  }
  return worst;
}

// Repeats one path up to `runs` times (the counts and states of the last run are kept).
void repeat(const Options& opt, Outcome& o, const std::function<void(Outcome&)>& once) {
  double spent = 0.0;
  for (int k = 0; k < opt.runs; ++k) {
    Outcome one;
    once(one);
    if (one.skipped || one.failed) {
      one.wall.insert(one.wall.begin(), o.wall.begin(), o.wall.end());
      one.cpu.insert(one.cpu.begin(), o.cpu.begin(), o.cpu.end());
      o = one;
      return;
    }
    spent += one.wall.back() / 1e3;
    one.wall.insert(one.wall.begin(), o.wall.begin(), o.wall.end());
    one.cpu.insert(one.cpu.begin(), o.cpu.begin(), o.cpu.end());
    o = one;
    if (spent > opt.budget) break;
  }
}

// The analytic Jacobian the SUNDIALS paths use against central differences of the example's
// routine (a wrong entry would only slow their Newton iterations, and so skew the table).
double jacobianMismatch(Equations& e) {
  const auto n = static_cast<std::size_t>(e.size);
  std::vector<double> y = e.y0, fp(n), fm(n), analytic(n * n, 0.0);
  for (std::size_t k = 0; k < n; ++k) y[k] += 0.1 * std::cos(static_cast<double>(k));
  e.jacobian(y.data(), 1.0, 0.0, [&](int col, int row, double v) {
    analytic[static_cast<std::size_t>(col) * n + static_cast<std::size_t>(row)] = v;
  });
  double worst = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double saved = y[j], h = 1e-6 * (1.0 + std::fabs(saved));
    y[j] = saved + h;
    e.f(0.0, y.data(), fp.data());
    y[j] = saved - h;
    e.f(0.0, y.data(), fm.data());
    y[j] = saved;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = (fp[i] - fm[i]) / (2.0 * h);
      const double a = analytic[j * n + i];
      worst = std::max(worst, std::fabs(d - a) / (1.0 + std::fabs(a)));
    }
  }
  return worst;
}

template <int N>
void measureSize(const Options& opt, std::vector<Row>& rows) {
  ExampleEquations<N> equations;
  if constexpr (N <= 100) {
    const double mismatch = jacobianMismatch(equations);
    if (mismatch > 1e-5) {
      std::fprintf(stderr, "brusselator_bench: the analytic Jacobian is off by %g at N = %d\n",
                   mismatch, N);
      std::exit(1);
    }
  }
  Outcome reference;
  runCvode(equations, Linear::kKlu, kReferenceTolerance, reference);
  auto add = [&](const std::string& method, Outcome o) {
    Row r{N, method, std::move(o), 0.0};
    if (!r.o.skipped && !r.o.y.empty()) r.deviation = deviation(r.o.y, reference.y);
    rows.push_back(std::move(r));
  };
  auto skip = [&](const std::string& method, const std::string& why) {
    Outcome o;
    o.skipped = true;
    o.note = why;
    add(method, std::move(o));
  };
  const bool dense = N <= opt.denseMax;
  const bool torv = N <= opt.torvMax;
  const std::string denseCap = "dense LU above N = " + std::to_string(opt.denseMax);
  const std::string torvCap = "TORV's dense path above N = " + std::to_string(opt.torvMax);
  Outcome o;
  repeat(opt, o, [&](Outcome& x) { runCvode(equations, Linear::kKlu, kTolerance, x); });
  add("CVODE BDF, KLU", o);
  if (dense) {
    o = {};
    repeat(opt, o, [&](Outcome& x) { runCvode(equations, Linear::kLapack, kTolerance, x); });
    add("CVODE BDF, LAPACK dense", o);
  } else {
    skip("CVODE BDF, LAPACK dense", denseCap);
  }
  o = {};
  repeat(opt, o, [&](Outcome& x) { runIda(equations, Linear::kKlu, x); });
  add("IDA, KLU", o);
  if (dense) {
    o = {};
    repeat(opt, o, [&](Outcome& x) { runIda(equations, Linear::kLapack, x); });
    add("IDA, LAPACK dense", o);
  } else {
    skip("IDA, LAPACK dense", denseCap);
  }
  for (int ialg : {2, 10}) {
    const std::string name = "TORV IALG " + std::to_string(ialg);
    if (!torv) {
      skip(name, torvCap);
      continue;
    }
    o = {};
    repeat(opt, o, [&](Outcome& x) { runTorv<N>(ialg, opt.torvSettings, x); });
    add(name, o);
  }
  for (int ialg : {2, 10}) {
    const std::string name = "torv process, IALG " + std::to_string(ialg);
    if (!torv) {
      skip(name, torvCap);
      continue;
    }
    o = {};
    repeat(opt, o, [&](Outcome& x) { runHost(N, ialg, opt.torvSettings, x); });
    o.steps = o.evaluations = o.jacobians = o.factorisations = -1;  // shown in the rows above
    add(name, o);
  }
}

void printTable(const Options& opt, const std::vector<Row>& rows) {
  const char* blas = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf(
      "Brusselator line, 2N states, T = 0 to 10, rtol = atol = 1.0E-4; deviation: max |x - "
      "ref| / (atol + rtol |ref|) against CVODE KLU at 1.0E-10; times: median of up to %d "
      "runs; OPENBLAS_NUM_THREADS=%s; TORV: CINT = 10%s%s\n\n",
      opt.runs, blas ? blas : "(unset)", opt.torvSettings.empty() ? "" : ", ",
      opt.torvSettings.c_str());
  auto count = [](long v) { return v < 0 ? std::string("") : std::to_string(v); };
  if (opt.markdown) {
    std::printf(
        "| N | states | method | steps | f evals | Jacobians | LUs | wall ms | CPU ms | "
        "deviation |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  } else {
    std::printf("%5s %6s  %-26s %8s %9s %9s %8s %11s %11s %10s\n", "N", "states", "method", "steps",
                "f evals", "Jacobians", "LUs", "wall ms", "CPU ms", "deviation");
  }
  for (const Row& r : rows) {
    const Outcome& o = r.o;
    if (o.skipped || o.failed) {
      const std::string what = (o.skipped ? "skipped: " : "failed: ") + o.note;
      if (opt.markdown) {
        std::printf("| %d | %d | %s | %s | | | | | | |\n", r.n, 2 * r.n, r.method.c_str(),
                    what.c_str());
      } else {
        std::printf("%5d %6d  %-26s %s\n", r.n, 2 * r.n, r.method.c_str(), what.c_str());
      }
      continue;
    }
    const bool counted = o.steps >= 0;
    char dev[32];
    std::snprintf(dev, sizeof dev, "%.2f", r.deviation);
    const std::string devText = counted ? dev : "";
    if (opt.markdown) {
      std::printf("| %d | %d | %s | %s | %s | %s | %s | %.1f | %.1f | %s |\n", r.n, 2 * r.n,
                  r.method.c_str(), count(o.steps).c_str(), count(o.evaluations).c_str(),
                  count(o.jacobians).c_str(), count(o.factorisations).c_str(), median(o.wall),
                  median(o.cpu), devText.c_str());
    } else {
      std::printf("%5d %6d  %-26s %8s %9s %9s %8s %11.1f %11.1f %10s\n", r.n, 2 * r.n,
                  r.method.c_str(), count(o.steps).c_str(), count(o.evaluations).c_str(),
                  count(o.jacobians).c_str(), count(o.factorisations).c_str(), median(o.wall),
                  median(o.cpu), devText.c_str());
    }
  }
}

bool parseInt(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: brusselator_bench [--sizes 10,100,1000,5000] [--runs K] [--dense-max N] "
               "[--torv-max N] [--budget SECONDS] [--torv-set \"SET ...\"] [--markdown]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--markdown") {
      opt.markdown = true;
    } else if (a == "--sizes" && hasValue) {
      opt.sizes.clear();
      std::string list = argv[++i];
      std::size_t from = 0;
      while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        int n = 0;
        if (!parseInt(list.substr(from, comma - from).c_str(), n)) return usage();
        if (n != 10 && n != 100 && n != 1000 && n != 5000) {
          std::fprintf(stderr, "brusselator_bench: sizes are 10, 100, 1000 and 5000\n");
          return 2;
        }
        opt.sizes.push_back(n);
        from = comma + 1;
      }
    } else if (a == "--runs" && hasValue) {
      if (!parseInt(argv[++i], opt.runs)) return usage();
    } else if (a == "--dense-max" && hasValue) {
      if (!parseInt(argv[++i], opt.denseMax)) return usage();
    } else if (a == "--torv-max" && hasValue) {
      if (!parseInt(argv[++i], opt.torvMax)) return usage();
    } else if (a == "--torv-set" && hasValue) {
      opt.torvSettings = argv[++i];
      // One command line: a line break would smuggle in more commands.
      if (opt.torvSettings.find_first_of("\r\n") != std::string::npos) return usage();
    } else if (a == "--budget" && hasValue) {
      int seconds = 0;
      if (!parseInt(argv[++i], seconds)) return usage();
      opt.budget = seconds;
    } else {
      return usage();
    }
  }
  const auto dir = std::filesystem::temp_directory_path() / "torv-brusselator-bench";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::current_path(dir, ec);
  if (ec) {
    std::fprintf(stderr, "brusselator_bench: cannot work in %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  std::vector<Row> rows;
  for (int n : opt.sizes) {
    std::fprintf(stderr, "N = %d ...\n", n);
    switch (n) {
      case 10:
        measureSize<10>(opt, rows);
        break;
      case 100:
        measureSize<100>(opt, rows);
        break;
      case 1000:
        measureSize<1000>(opt, rows);
        break;
      case 5000:
        measureSize<5000>(opt, rows);
        break;
      default:
        break;
    }
  }
  printTable(opt, rows);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
