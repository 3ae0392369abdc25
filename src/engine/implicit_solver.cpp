// implicit_solver.cpp - the implicit algebraic solver: scaled variables and residuals, best and
// latest points, the damping exponent mu, Newton and steepest-descent steps, Broyden updates,
// fresh Jacobians with their scaling and condition check, the traces, and the block storage.
#include "engine/implicit_solver.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "command/name_lookup.h"
#include "engine/block_layout.h"
#include "engine/jacobian.h"
#include "engine/linpack.h"
#include "engine/run_driver.h"
#include "exec/executive.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

constexpr int kMaxIterations = 50;
constexpr int kJacobianIteration = 10;  // a stale Jacobian is replaced at this iteration
constexpr int kMuLimit = 5;             // ... and when mu reaches this without improvement
constexpr float kStepTest = 0.33f;
constexpr float kUpdateTest = 0.1f;
constexpr float kDampedTheta = 0.8f;
constexpr double kTiny = static_cast<double>(1.0E-37f);

// The doubles of a block of k algebraic variables, (2k + 12)k. k is a variable a user can set:
// a count beyond any table space is held at a size no table space has, so that neither this
// nor a sum over the blocks overflows.
std::int64_t storageDoubles(int k) {
  constexpr std::int64_t kBeyondAnyTable = std::int64_t{1} << 20;
  if (k <= 0) return 0;
  const std::int64_t n = std::min(static_cast<std::int64_t>(k), kBeyondAnyTable);
  return (2 * n + 12) * n;
}

// 0-based position of the block's first algebraic variable in the state vector.
std::int64_t algebraicOffset(const RunBlocks& r, int block) {
  return BlockLayout(r).slice(block).algebraicFirst();
}

// ---------------------------------------------------------------- names in messages

// An error naming element `index` (0-based) of the states (derivatives false) or of the
// derivative vector: the %s%a pair of the template receives the element's name.
void namedError(Executive& exec, std::string_view templ, int index, bool derivatives) {
  TableSpace& tables = exec.tables();
  int reference = 0;
  std::int32_t element = 0;
  const int header = exec.workBlock[derivatives ? 1 : 0];
  const std::string name = slotElement(exec, header, index, reference, element)
                               ? elementName(exec.dictionary(), reference, element)
                               : std::to_string(index + 1);
  ScopedHandle text(tables, tables.newText(name));
  exec.messages().error(templ, text, 0);
}

// ---------------------------------------------------------------- traces

void traceVector(Executive& exec, const double* v, int n) {
  const int perLine = exec.runDriver().traceValuesPerLine();
  std::string text;
  for (int i = 0; i < n; ++i) {
    appendReal(text, static_cast<float>(v[i]), 0, 5);
    if ((i + 1) % perLine == 0 || i + 1 == n) {
      exec.messages().line(text, false);
      text.clear();
    }
  }
}

// Row by row, each row as a vector.
void traceMatrix(Executive& exec, const double* a, int n) {
  const int perLine = exec.runDriver().traceValuesPerLine();
  std::string text;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      appendReal(text, static_cast<float>(a[i + j * n]), 0, 5);
      if ((j + 1) % perLine == 0 || j + 1 == n) {
        exec.messages().line(text, false);
        text.clear();
      }
    }
  }
}

// ---------------------------------------------------------------- the solve

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

class ImplicitSolve {
 public:
  ImplicitSolve(Executive& exec, int block, const ImplicitStorage& st, int offset)
      : exec_(exec),
        r_(exec.run()),
        block_(block),
        k_(st.k),
        offset_(offset),
        st_(st),
        z_(r_.states + offset),
        res_(r_.derivatives + offset),
        xerr_(r_.xerr + offset),
        merr_(r_.merr + offset),
        bestZ_(st.bestZ),
        bestRho_(st.bestRho),
        latestZ_(st.latestZ),
        latestRho_(st.latestRho) {}

  int run();

 private:
  // The derivative routine alone for this block (its implicit loop is this solve).
  void evaluate(bool first) {
    if (first && r_.frfl) *r_.frfl = kTrue;
    exec_.runDriver().evaluateModel(block_);
    if (first && r_.frfl) *r_.frfl = 0;
  }
  void computeWeights();
  bool scalesValid() const;
  void backToBest();
  bool newJacobian(bool newScales, bool onEntry);
  void broydenUpdate();
  bool step(int iteration, float r, int& mu);

  Executive& exec_;
  RunBlocks& r_;
  const int block_;
  const int k_;
  const int offset_;
  const ImplicitStorage st_;
  double* const z_;
  double* const res_;
  const float* const xerr_;
  const float* const merr_;
  // The best and latest points trade places when the latest becomes the best.
  double* bestZ_;
  double* bestRho_;
  double* latestZ_;
  double* latestRho_;
  bool fresh_ = false;
};

void ImplicitSolve::computeWeights() {
  for (int j = 0; j < k_; ++j) {
    const float relative = static_cast<float>(std::fabs(z_[j]) * static_cast<double>(merr_[j]));
    st_.weights[j] = static_cast<double>(std::max(relative, xerr_[j]));
  }
}

// Scales are norms of a usable Jacobian, so positive; anything else means no Jacobian was
// ever evaluated here (a run continued without its START) or the last one failed.
bool ImplicitSolve::scalesValid() const {
  for (int j = 0; j < k_; ++j) {
    if (!(st_.columnScales[j] > 0.0) || !std::isfinite(st_.columnScales[j])) return false;
    if (!(st_.rowScales[j] > 0.0) || !std::isfinite(st_.rowScales[j])) return false;
  }
  return true;
}

void ImplicitSolve::backToBest() {
  for (int j = 0; j < k_; ++j) z_[j] = bestZ_[j] / st_.columnScales[j];
}

int ImplicitSolve::run() {
  MessageLayer& messages = exec_.messages();
  const bool initial = isSet(r_.icfl);
  const bool trace = exec_.sys().logical(WNDITG);
  int mu = 0;
  float rBest = kUnset;
  float previousRms = kUnset;
  fresh_ = false;
  if (initial || !scalesValid()) {
    if (!newJacobian(true, true)) return 1;
  }
  const double* c = st_.columnScales;
  const double* q = st_.rowScales;

  for (int iteration = 1;; ++iteration) {
    computeWeights();
    if (iteration > kMaxIterations) {
      messages.error("Too many iterations, can-t converge");
      return 1;
    }
    evaluate(true);

    if (iteration == 1) {
      for (int j = 0; j < k_; ++j) latestZ_[j] = c[j] * z_[j];
    }
    double sum = 0.0;
    double weighted = 0.0;
    for (int i = 0; i < k_; ++i) {
      latestRho_[i] = res_[i] / q[i];
      sum += latestRho_[i] * latestRho_[i];
      const double e = res_[i] / st_.weights[i];
      weighted += e * e;
    }
    const float r = static_cast<float>(std::sqrt(sum));
    const float rms = static_cast<float>(std::sqrt(weighted / k_));
    if (iteration == 1) {
      std::copy(latestZ_, latestZ_ + k_, bestZ_);
      std::copy(latestRho_, latestRho_ + k_, bestRho_);
    }
    if (trace) {
      messages.print("State vector - iteration number %i", iteration);
      traceVector(exec_, z_, k_);
      messages.print("Residual vector - current rms %r previous %r", realBits(rms),
                     realBits(previousRms));
      messages.print("           Scaled residual is %r previous %r", realBits(r), realBits(rBest));
      traceVector(exec_, res_, k_);
    }
    if (exec_.interruptWord != 0 || r == 0.0f) return 0;

    if (iteration == kJacobianIteration && !fresh_) {
      // Too slow on updates alone: start again from the best point with a fresh Jacobian.
      backToBest();
      if (!newJacobian(false, false)) return 1;
    } else if (r < rBest) {
      rBest = r;
      previousRms = rms;
      if (iteration != 1) {
        fresh_ = false;
        mu = std::max(mu - 1, 0);
        std::swap(bestZ_, latestZ_);
        std::swap(bestRho_, latestRho_);
      }
      if (!fresh_) broydenUpdate();
    } else {
      ++mu;
      if (!fresh_) {
        if (mu < kMuLimit) {
          broydenUpdate();
        } else {
          backToBest();
          if (!newJacobian(false, false)) return 1;
        }
      }
    }
    if (step(iteration, r, mu)) return 0;
  }
}

// Steps from the best point; true when the step is small enough to stop.
bool ImplicitSolve::step(int iteration, float r, int& mu) {
  const double* j = st_.jacobian;
  const double* h = st_.inverse;
  const double* c = st_.columnScales;
  double* n = st_.newton;
  double* g = st_.descent;
  const int k = k_;
  for (int i = 0; i < k; ++i) {
    double sn = 0.0;
    double sg = 0.0;
    for (int l = 0; l < k; ++l) {
      sn += h[i + l * k] * bestRho_[l];
      sg += j[l + i * k] * bestRho_[l];
    }
    n[i] = -sn;
    g[i] = -sg;
  }
  double jg = 0.0;
  for (int i = 0; i < k; ++i) {
    double v = 0.0;
    for (int l = 0; l < k; ++l) v += j[i + l * k] * g[l];
    jg += v * v;
  }
  const double t = dot(g, g, k) / (jg + kTiny);
  if (isSet(r_.icfl) && iteration == 1) {
    // The first damping from how far the Newton step reaches against the residual.
    const double ratio = dot(n, n, k) / (static_cast<double>(r) * static_cast<double>(r));
    mu = ratio > 1.0 ? static_cast<int>(std::min(std::trunc(std::log2(ratio)), 1000.0)) : 0;
  }
  const double damping = std::ldexp(1.0, -mu);
  double relative = 0.0;
  double newtonNorm = 0.0;
  double descentNorm = 0.0;
  for (int i = 0; i < k; ++i) {
    const double delta = damping * (n[i] + mu * t * g[i]);
    latestZ_[i] = bestZ_[i] + delta;
    z_[i] = latestZ_[i] / c[i];
    const double e = delta / (c[i] * st_.weights[i]);
    relative += e * e;
    newtonNorm += (n[i] / c[i]) * (n[i] / c[i]);
    descentNorm += (t * g[i] / c[i]) * (t * g[i] / c[i]);
  }
  const float relativeStep = static_cast<float>(std::sqrt(relative));
  if (exec_.sys().logical(WNDITG)) {
    MessageLayer& messages = exec_.messages();
    messages.print("  Newton step %r steep desc step %r",
                   realBits(static_cast<float>(std::sqrt(newtonNorm))),
                   realBits(static_cast<float>(std::sqrt(descentNorm))));
    messages.print("Relative step %r              mu %i", realBits(relativeStep), mu);
  }
  // 2^mu as a 32-bit shift: negative at 31, gone beyond.
  const std::int32_t shift = mu > 31 ? 0 : static_cast<std::int32_t>(std::uint32_t{1} << mu);
  return static_cast<float>(shift) * relativeStep < kStepTest;
}

// The Broyden update between the best and the latest point, damped when sT H y is small,
// with H kept the inverse of the updated J.
void ImplicitSolve::broydenUpdate() {
  const int k = k_;
  double* s = st_.s;
  double* y = st_.y;
  double* j = st_.jacobian;
  double* h = st_.inverse;
  double* u = st_.newton;   // free until the step
  double* v = st_.descent;  // likewise
  for (int i = 0; i < k; ++i) {
    s[i] = bestZ_[i] - latestZ_[i];
    y[i] = bestRho_[i] - latestRho_[i];
  }
  const float sigma = static_cast<float>(dot(s, s, k));
  if (sigma == 0.0f) return;
  for (int i = 0; i < k; ++i) {
    double hy = 0.0;
    for (int l = 0; l < k; ++l) hy += h[i + l * k] * y[l];
    v[i] = hy;
  }
  const double sHy = dot(s, v, k);
  const float theta = std::fabs(sHy) > static_cast<double>(kUpdateTest) * static_cast<double>(sigma)
                          ? 1.0f
                          : kDampedTheta;
  // J = J + (theta / sigma) (y - J s) sT
  for (int i = 0; i < k; ++i) {
    double js = 0.0;
    for (int l = 0; l < k; ++l) js += j[i + l * k] * s[l];
    u[i] = y[i] - js;
  }
  const double a = static_cast<double>(theta) / static_cast<double>(sigma);
  for (int l = 0; l < k; ++l) {
    const double f = a * s[l];
    for (int i = 0; i < k; ++i) j[i + l * k] += f * u[i];
  }
  // H = H + theta / ((1 - theta) sigma + theta sT H y) (s - H y) (sT H)
  for (int i = 0; i < k; ++i) v[i] = s[i] - v[i];
  for (int l = 0; l < k; ++l) {
    double sh = 0.0;
    for (int i = 0; i < k; ++i) sh += s[i] * h[i + l * k];
    u[l] = sh;
  }
  const double b =
      static_cast<double>(theta) / (static_cast<double>(1.0f - theta) * static_cast<double>(sigma) +
                                    static_cast<double>(theta) * sHy);
  for (int l = 0; l < k; ++l) {
    const double f = b * u[l];
    for (int i = 0; i < k; ++i) h[i + l * k] += f * v[i];
  }
}

// A Jacobian at the present z: evaluated, scaled (with new scales on the evaluation made on
// entry), checked for its condition and inverted. False after a failure message.
bool ImplicitSolve::newJacobian(bool newScales, bool onEntry) {
  MessageLayer& messages = exec_.messages();
  const SystemVariables& sys = exec_.sys();
  const int k = k_;
  double* j = st_.jacobian;
  double* h = st_.inverse;
  double* c = st_.columnScales;
  double* q = st_.rowScales;
  computeWeights();
  // The residuals' Jacobian over the algebraic variables; the residuals at the point go to
  // the column after J, the first of H, which is filled afterwards.
  integratorJacobian(exec_, block_, k, offset_, z_, res_, st_.weights, j, k, st_.s, st_.y);
  if (sys.logical(WXDITG)) {
    messages.print("New Jacobian evaluated - Jacobian matrix");
    traceMatrix(exec_, j, k);
  }

  if (newScales) {
    bool marked = false;
    for (int l = 0; l < k; ++l) {
      c[l] = std::sqrt(dot(j + l * k, j + l * k, k));
      if (c[l] == 0.0) {
        marked = true;
        continue;
      }
      for (int i = 0; i < k; ++i) j[i + l * k] /= c[l];
    }
    for (int i = 0; i < k; ++i) {
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += j[i + l * k] * j[i + l * k];
      q[i] = std::sqrt(sum);
      if (q[i] == 0.0) {
        marked = true;
        continue;
      }
      for (int l = 0; l < k; ++l) j[i + l * k] /= q[i];
    }
    if (marked) {
      for (int l = 0; l < k; ++l) {
        if (c[l] == 0.0) {
          namedError(exec_, "No residual depends on variable %s%a", offset_ + l, false);
        }
      }
      for (int i = 0; i < k; ++i) {
        if (q[i] == 0.0) {
          namedError(exec_, "No variable affects residual %s%a", offset_ + i, true);
        }
      }
      return false;
    }
  } else {
    for (int l = 0; l < k; ++l) {
      for (int i = 0; i < k; ++i) j[i + l * k] /= c[l] * q[i];
    }
  }

  fresh_ = true;
  std::copy(j, j + k * k, h);
  int* pivots = st_.spare;
  double rcond = 0.0;
  dgeco(h, k, k, pivots, &rcond, st_.newton);
  const Word shown = realBits(static_cast<float>(rcond));
  if (sys.logical(WXDITG) || rcond / 50.0 + 1.0 == 1.0) {
    messages.note(onEntry ? "Jacobian evaluated. Condition number is %r"
                          : "New Jacobian evaluated. Condition number is %r",
                  shown);
  }
  if (!(rcond + 1.0 != 1.0)) {  // a not-a-number condition counts as singular too
    messages.error("Condition of algebraic state jacobian %r too low to proceed", shown);
    return false;
  }
  dgedi(h, k, k, pivots, st_.newton, 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- storage

ImplicitStorage implicitStorage(Executive& exec, int block) {
  ImplicitStorage st;
  const RunBlocks& r = exec.run();
  if (!r.navr || block < 1 || block > r.blocks || r.navr[block - 1] <= 0) return st;
  // Set-up took the blocks' cells from the stack in block order and then marked the base
  // under them, so a block's cells lie above the base by the cells of the blocks after it.
  std::int64_t above = 0;
  for (int b = block + 1; b <= r.blocks; ++b) above += storageDoubles(r.navr[b - 1]);
  const int k = r.navr[block - 1];
  TableSpace& tables = exec.tables();
  const std::int64_t firstCell = static_cast<std::int64_t>(tables.stackBase()) + above + 1;
  const std::int64_t lastCell = firstCell + storageDoubles(k) - 1;
  if (firstCell < 1 || 2 * lastCell > tables.sizeWords()) return st;  // not what set-up reserved
  // Cell c is words 2c - 1 and 2c. These cells are the solver's alone and are only ever
  // used as doubles (the pivots in the spare vector apart), and the stack does not move when
  // the zones are re-divided.
  Word* words = tables.data() + 2 * (firstCell - 1);
  double* base = reinterpret_cast<double*>(words);
  const std::size_t kk = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
  st.k = k;
  st.jacobian = base;
  st.inverse = base + kk;
  double* v = base + 2 * kk;
  double** vectors[] = {&st.columnScales, &st.rowScales, &st.bestZ,  &st.bestRho,
                        &st.latestZ,      &st.latestRho, &st.s,      &st.y,
                        &st.weights,      &st.newton,    &st.descent};
  for (double** p : vectors) {
    *p = v;
    v += k;
  }
  st.spare = reinterpret_cast<Word*>(v);
  return st;
}

void saveImplicitMatrix(Executive& exec, int block, double* to) {
  const ImplicitStorage st = implicitStorage(exec, block);
  if (st.k > 0 && to) std::copy(st.jacobian, st.jacobian + implicitMatrixSize(st.k), to);
}

void restoreImplicitMatrix(Executive& exec, int block, const double* from) {
  const ImplicitStorage st = implicitStorage(exec, block);
  if (st.k > 0 && from) std::copy(from, from + implicitMatrixSize(st.k), st.jacobian);
}

// ---------------------------------------------------------------- entry points

int solveImplicit(Executive& exec, int block) {
  RunBlocks& r = exec.run();
  if (!r.navr || block < 1 || block > r.blocks || r.navr[block - 1] <= 0) return 0;
  if (!r.states || !r.derivatives || !r.xerr || !r.merr) return 0;
  const ImplicitStorage st = implicitStorage(exec, block);
  if (st.k == 0) {
    exec.messages().error("No storage reserved for the algebraic variables of block %i", block);
    return 1;
  }
  const std::int64_t at = algebraicOffset(r, block);
  if (at + st.k > r.stateCount) {
    exec.messages().error("The algebraic variables of block %i lie outside the state vector",
                          block);
    return 1;
  }
  ImplicitSolve solve(exec, block, st, static_cast<int>(at));
  return solve.run();
}

void solveImplicitLoop(Executive& exec, int block) {
  if (solveImplicit(exec, block) != 0 && exec.run().stfl) *exec.run().stfl = kTrue;
}

}  // namespace torv
