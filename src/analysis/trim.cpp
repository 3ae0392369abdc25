// trim.cpp - the steady-state finder: a damped quasi-Newton method on a scaled system.
//
// Unknowns are the released states, the algebraic variables and the controls; equations the
// derivatives, the algebraic residuals and the observables. Each fresh Jacobian is scaled by
// its column norms (unknowns) and then its row norms (equations) and inverted with LINPACK;
// steps blend the Newton step with the steepest-descent step through the damping exponent
// mu; between fresh Jacobians, damped Broyden rank-one updates keep Js and its inverse in
// step; a fresh Jacobian is taken when damping stops helping.
#include "analysis/trim.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analyze_command.h"
#include "analysis/linearise.h"
#include "engine/jacobian.h"
#include "engine/linpack.h"
#include "engine/sparse_jacobian.h"
#include "exec/executive.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

constexpr double kNoPrevious = static_cast<double>(kUnset);

// The limiter leak for the life of the object.
class LimiterLeak {
 public:
  explicit LimiterLeak(Executive& exec) : model_(exec.model()) {
    if (model_) model_->setLimiterLeak(true);
  }
  ~LimiterLeak() {
    if (model_) model_->setLimiterLeak(false);
  }
  LimiterLeak(const LimiterLeak&) = delete;
  LimiterLeak& operator=(const LimiterLeak&) = delete;

 private:
  Model* model_;
};

class Trim {
 public:
  explicit Trim(Executive& exec) : exec_(exec), a_(exec.analysis()), messages_(exec.messages()) {}

  void run() {
    LimiterLeak leak(exec_);
    exec_.runDriver().initializeRun();
    const bool algebraic = a_.algebraic.size() == a_.residuals.size();
    for (const AnalysisEntry& e : a_.states) unknowns_.push_back(e);
    if (algebraic) {
      for (const AnalysisEntry& e : a_.algebraic) unknowns_.push_back(e);
    }
    const int nc = static_cast<int>(a_.controls.size());
    const int no = static_cast<int>(a_.observables.size());
    n_ = static_cast<int>(unknowns_.size()) + nc;
    if (n_ == 0) return;
    for (const AnalysisEntry& e : a_.controls) unknowns_.push_back(e);
    for (const AnalysisEntry& e : a_.derivatives) equations_.push_back(e);
    if (algebraic) {
      for (const AnalysisEntry& e : a_.residuals) equations_.push_back(e);
    }
    for (const AnalysisEntry& e : a_.observables) equations_.push_back(e);
    if (static_cast<int>(equations_.size()) != n_) {
      messages_.error("Control list length of %i is not equal to observable list length of %i", nc,
                      no);
      messages_.error("Overall state matrix must be square");
      return;
    }
    prepare();
    for (int k = 0; k < n_; ++k) x_[k] = *unknownAt_[k];
    if (!freshJacobian()) return;
    iterate();
  }

 private:
  std::size_t at(int i, int j) const {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(i);
  }
  double& js(int i, int j) { return js_[at(i, j)]; }
  double& jinv(int i, int j) { return jinv_[at(i, j)]; }

  double* address(const AnalysisEntry& e) {
    unsigned char* base = exec_.dictionary().location(e.reference);
    return reinterpret_cast<double*>(base) + e.offset;
  }

  void prepare() {
    const auto n = static_cast<std::size_t>(n_);
    for (const AnalysisEntry& e : unknowns_) unknownAt_.push_back(address(e));
    for (const AnalysisEntry& e : equations_) equationAt_.push_back(address(e));
    for (const AnalysisEntry& e : unknowns_) {
      JacobianIndependent in;
      in.variable = {e.reference, e.offset};
      in.relative = e.relative;
      in.minimum = e.absolute;
      in.block = e.block;
      independents_.push_back(in);
    }
    for (const AnalysisEntry& e : equations_) dependents_.push_back({e.reference, e.offset});
    for (std::vector<double>* v : {&x_, &c_, &r_, &s_, &zBase_, &fBase_, &zTrial_, &fTrial_,
                                   &newton_, &descent_, &work_, &rv_, &sv_, &u_, &dz_, &df_}) {
      v->assign(n, 0.0);
    }
    js_.assign(n * n, 0.0);
    jinv_.assign(n * n, 0.0);
    pivots_.assign(n, 0);
    columnZero_.assign(n, false);
    rowZero_.assign(n, false);
  }

  void writeUnknowns() {
    for (int k = 0; k < n_; ++k) *unknownAt_[k] = x_[k];
  }

  bool display() const { return a_.logical(kOptDisplay); }

  void printLine(const std::string& text) { messages_.line(text, display()); }

  // A fresh Jacobian at x, scaled and inverted; false when the finder must stop.
  bool freshJacobian() {
    writeUnknowns();
    const std::function<void(int)> evaluate = [this](int block) {
      evaluateAllBlocks(exec_, block);
    };
    if (!byGroups_ || !groupedLinearisationJacobian(exec_, evaluate, independents_, dependents_,
                                                    pattern_, groups_, js_.data(), n_)) {
      columnByColumn(evaluate);
    }
    bool marked = false;
    for (int k = 0; k < n_; ++k) {
      double sum = 0.0;
      for (int i = 0; i < n_; ++i) sum += js(i, k) * js(i, k);
      c_[k] = std::sqrt(sum);
      columnZero_[k] = c_[k] == 0.0;
      if (columnZero_[k]) {
        marked = true;
        c_[k] = -1.0;
      }
      for (int i = 0; i < n_; ++i) js(i, k) /= c_[k];
      zBase_[k] = zTrial_[k] = x_[k] * c_[k];
    }
    for (int i = 0; i < n_; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n_; ++k) sum += js(i, k) * js(i, k);
      r_[i] = std::sqrt(sum);
      rowZero_[i] = r_[i] == 0.0;
      if (rowZero_[i]) {
        marked = true;
        r_[i] = -1.0;
      }
      for (int k = 0; k < n_; ++k) js(i, k) /= r_[i];
    }
    if (marked) {
      for (int k = 0; k < n_; ++k) {
        if (columnZero_[k]) messages_.note("No equation depends on variable %i", k + 1);
        if (rowZero_[k]) messages_.note("Zero row for equation number %i", k + 1);
      }
      return false;
    }
    jinv_ = js_;
    double rcond = 0.0;
    dgeco(jinv_.data(), n_, n_, pivots_.data(), &rcond, work_.data());
    std::string text = jacobians_ > 0 ? "New " : "";
    messages_.format(text, "Jacobian evaluated. Condition number is %r",
                     realBits(static_cast<float>(rcond)), 0);
    printLine(text);
    ++jacobians_;
    if (1.0 + rcond == 1.0) {
      messages_.error("Condition of jacobian %r too low to proceed",
                      realBits(static_cast<float>(rcond)));
      return false;
    }
    dgedi(jinv_.data(), n_, n_, pivots_.data(), work_.data(), 1);
    fresh_ = true;
    noImprovement_ = true;
    return true;
  }

  // The Jacobian an input at a time. A large finder keeps the rows each input moved, so that
  // its later Jacobians take the inputs in groups that share no row; the pattern lives for
  // this TRIM only, and a row that moves outside it sends the finder back here.
  void columnByColumn(const std::function<void(int)>& evaluate) {
    byGroups_ = n_ >= a_.sparseLinearisationFrom && oneBlockEvaluated(exec_);
    if (!byGroups_) {
      linearisationJacobian(exec_, evaluate, independents_, dependents_, js_.data(), n_);
      return;
    }
    pattern_.rows = n_;
    pattern_.columns = n_;
    pattern_.start.assign(1, 0);
    pattern_.index.clear();
    const auto n = static_cast<std::size_t>(n_);
    linearisationJacobian(exec_, evaluate, independents_, dependents_,
                          [&](int j, const double* values, const double* plus, const double* minus,
                              const double* base) {
                            while (pattern_.start.size() <= static_cast<std::size_t>(j)) {
                              pattern_.start.push_back(static_cast<int>(pattern_.index.size()));
                            }
                            std::copy(values, values + n_,
                                      js_.data() + static_cast<std::size_t>(j) * n);
                            for (int i = 0; i < n_; ++i) {
                              if (plus[i] != base[i] || minus[i] != base[i] || values[i] != 0.0) {
                                pattern_.index.push_back(i);
                              }
                            }
                            pattern_.start.push_back(static_cast<int>(pattern_.index.size()));
                          });
    while (pattern_.start.size() <= n) {
      pattern_.start.push_back(static_cast<int>(pattern_.index.size()));
    }
    groups_ = groupColumns(pattern_);
  }

  void iterate() {
    for (;;) {
      // Evaluate the current point.
      writeUnknowns();
      for (int k = 0; k < n_; ++k) {
        s_[k] = std::max(std::fabs(x_[k]) * static_cast<double>(unknowns_[k].relative),
                         static_cast<double>(unknowns_[k].absolute));
      }
      evaluateAllBlocks(exec_, 0, true);
      if (++iterations_ > a_.integer(kOptNitrmx)) {
        messages_.error("Too many iterations, can-t converge");
        return;
      }
      double r2 = 0.0;
      double w = 0.0;
      double s2 = 0.0;
      for (int i = 0; i < n_; ++i) {
        const double f = *equationAt_[i];
        r2 += (f / s_[i]) * (f / s_[i]);
        w += 1.0 / (s_[i] * s_[i]);
        fTrial_[i] = f / r_[i];
        if (fresh_) fBase_[i] = fTrial_[i];
        s2 += fTrial_[i] * fTrial_[i];
      }
      const double residual = std::sqrt(r2 / w);
      const double scaled = std::sqrt(s2);
      if (a_.logical(kOptList)) listPoint(residual, scaled);
      if (exec_.interruptWord != 0 || residual <= static_cast<double>(a_.real(kOptRmsemx))) return;
      if (!significant_) {
        if (convergedBySmallNewtonStep(scaled)) return;
        messages_.error("Convergence to local minima. Residual is %r",
                        realBits(static_cast<float>(residual)));
        return;
      }
      if (iterations_ == 1) previousScaled_ = scaled;
      if (fresh_) baseScaled_ = scaled;
      if (!fresh_) {
        if (scaled < previousScaled_) {
          baseScaled_ = scaled;
          noImprovement_ = false;
          mu_ = std::max(mu_ - 1, 0);
          previousScaled_ = scaled;
          previousResidual_ = residual;
          std::swap(zBase_, zTrial_);
          std::swap(fBase_, fTrial_);
          update();
        } else {
          mu_ = std::min(mu_ + 1, a_.integer(kOptMumax));
          if (!noImprovement_) {
            if (mu_ > 4 || mu_ == a_.integer(kOptMumax)) {
              for (int k = 0; k < n_; ++k) x_[k] = zBase_[k] / c_[k];
              if (!freshJacobian()) return;
              continue;  // evaluate the base point with the new scaling
            }
            update();
          }
        }
      }
      step(scaled);
    }
  }

  // An insignificant step ends the search. It is a solution, not a local minimum, when the
  // whole quasi-Newton step from its base, -Jinv F, lay within every unknown's error bounds
  // (FRACPM times its scale) and the step lowered the scaled residual. The Newton step is the
  // residual measured on the derivative scale: below the resolution of the unknowns, the
  // point cannot be told from the root, and the fall of S shows the linear model that says
  // so held. The absolute RMSEMX alone misses this on a model whose derivatives are large
  // for small changes (a generator's fluxes and currents). At a true local minimum the
  // Jacobian is near singular and the Newton step long; the step was small only by damping.
  bool convergedBySmallNewtonStep(double scaled) const {
    return newtonWithinBounds_ && scaled < baseScaled_;
  }

  // The damped Broyden update of Js and Jinv with dz = z_trial - z_base, dF likewise.
  void update() {
    for (int k = 0; k < n_; ++k) {
      dz_[k] = zTrial_[k] - zBase_[k];
      df_[k] = fTrial_[k] - fBase_[k];
    }
    double p = 0.0;
    double d = 0.0;
    for (int i = 0; i < n_; ++i) {
      double jsDz = 0.0;
      double jinvDf = 0.0;
      double ut = 0.0;
      for (int k = 0; k < n_; ++k) {
        jsDz += js(i, k) * dz_[k];
        jinvDf += jinv(i, k) * df_[k];
        ut += jinv(k, i) * dz_[k];
      }
      rv_[i] = df_[i] - jsDz;
      sv_[i] = dz_[i] - jinvDf;
      u_[i] = ut;
      p += dz_[i] * dz_[i];
    }
    for (int i = 0; i < n_; ++i) d += u_[i] * df_[i];
    if (p == 0.0) return;  // no move, nothing to learn
    const double theta = 0.1 * p < std::fabs(d) ? 1.0 : 0.8;
    const double jsFactor = theta / p;
    const double jinvFactor = theta / (theta * d + (1.0 - theta) * p);
    for (int j = 0; j < n_; ++j) {
      for (int i = 0; i < n_; ++i) {
        js(i, j) += jsFactor * rv_[i] * dz_[j];
        jinv(i, j) += jinvFactor * sv_[i] * u_[j];
      }
    }
  }

  // The next trial point from the base: the Newton and steepest-descent directions blended
  // through mu.
  void step(double scaled) {
    for (int i = 0; i < n_; ++i) {
      double newton = 0.0;
      double descent = 0.0;
      for (int k = 0; k < n_; ++k) {
        newton -= jinv(i, k) * fBase_[k];
        descent -= js(k, i) * fBase_[k];
      }
      newton_[i] = newton;
      descent_[i] = descent;
    }
    double gg = 0.0;
    double jgjg = 0.0;
    for (int i = 0; i < n_; ++i) {
      double jg = 0.0;
      for (int k = 0; k < n_; ++k) jg += js(i, k) * descent_[k];
      gg += descent_[i] * descent_[i];
      jgjg += jg * jg;
    }
    const double lambda = jgjg > 0.0 ? gg / jgjg : 0.0;
    const int mumax = std::max(a_.integer(kOptMumax), 0);
    if (!stepped_) {
      double nn = 0.0;
      for (int k = 0; k < n_; ++k) nn += newton_[k] * newton_[k];
      const double ratio = nn / (scaled * scaled);
      double exponent = 0.0;
      if (ratio > 0.0) exponent = std::trunc(std::log2(ratio));
      if (!(exponent >= 0.0)) exponent = 0.0;  // also catches not-a-number
      mu_ = exponent >= static_cast<double>(mumax) ? mumax : static_cast<int>(exponent);
      stepped_ = true;
    }
    significant_ = false;
    newtonWithinBounds_ = true;
    const double damping = static_cast<double>(a_.real(kOptFracdl)) * std::ldexp(1.0, -mu_);
    const double fracpm = static_cast<double>(a_.real(kOptFracpm));
    double newtonLength = 0.0;
    double descentLength = 0.0;
    for (int k = 0; k < n_; ++k) {
      const double dz = damping * (newton_[k] + mu_ * lambda * descent_[k]);
      if (std::fabs(dz) > fracpm * c_[k] * s_[k]) significant_ = true;
      if (std::fabs(newton_[k]) > fracpm * c_[k] * s_[k]) newtonWithinBounds_ = false;
      zTrial_[k] = zBase_[k] + dz;
      x_[k] = zTrial_[k] / c_[k];
      newtonLength += (newton_[k] / c_[k]) * (newton_[k] / c_[k]);
      descentLength += (lambda * descent_[k] / c_[k]) * (lambda * descent_[k] / c_[k]);
    }
    if (a_.logical(kOptList)) {
      printLine("");
      std::string text;
      messages_.format(text, "Newton step %r steep desc step %r ",
                       realBits(static_cast<float>(std::sqrt(newtonLength))),
                       realBits(static_cast<float>(std::sqrt(descentLength))));
      messages_.format(text, "mu  %i", mu_, 0);
      printLine(text);
    }
    fresh_ = false;
  }

  // The values of a list, each a name in 12 characters and a real in 12 (precision 5).
  void listValues(const std::vector<AnalysisEntry>& entries, const std::vector<double*>& values) {
    SystemVariables& sys = exec_.sys();
    const bool shown = display() || sys.integer(PRN) == sys.integer(DIS) || sys.logical(HVDPRN);
    const int pcw = sys.integer(PCWPRN);
    const int tcw = sys.integer(TCWPRN);
    const bool narrow = pcw < 124 || (shown && tcw < 124);
    const int perLine = std::max(1, narrow ? (tcw - 1) / 24 : pcw / 24);
    std::string text;
    int inLine = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      std::string name = entryName(exec_, entries[k]);
      if (name.size() < 12) name.resize(12, ' ');
      text += name;
      appendReal(text, static_cast<float>(*values[k]), 12, 5);
      if (++inLine == perLine) {
        printLine(text);
        text.clear();
        inLine = 0;
      }
    }
    if (inLine > 0) printLine(text);
  }

  void listPoint(double residual, double scaled) {
    printLine("");
    std::string text;
    messages_.format(text, "State vector - iteration number %i", iterations_, 0);
    printLine(text);
    listValues(unknowns_, unknownAt_);
    text.clear();
    messages_.format(text, "Derivative vector - residual is %r previous %r",
                     realBits(static_cast<float>(residual)),
                     realBits(static_cast<float>(previousResidual_)));
    printLine(text);
    text.clear();
    messages_.format(text, "             Scaled residual is %r previous %r",
                     realBits(static_cast<float>(scaled)),
                     realBits(static_cast<float>(previousScaled_)));
    printLine(text);
    listValues(equations_, equationAt_);
  }

  Executive& exec_;
  AnalysisState& a_;
  MessageLayer& messages_;
  int n_ = 0;
  std::vector<AnalysisEntry> unknowns_;
  std::vector<AnalysisEntry> equations_;
  std::vector<double*> unknownAt_;
  std::vector<double*> equationAt_;
  bool byGroups_ = false;
  SparsePattern pattern_;
  ColumnGroups groups_;
  std::vector<JacobianIndependent> independents_;
  std::vector<JacobianVariable> dependents_;
  std::vector<double> x_, c_, r_, s_, zBase_, fBase_, zTrial_, fTrial_, newton_, descent_;
  std::vector<double> work_, rv_, sv_, u_, dz_, df_;
  std::vector<double> js_, jinv_;
  std::vector<int> pivots_;
  std::vector<bool> columnZero_, rowZero_;
  int iterations_ = 0;
  int jacobians_ = 0;
  int mu_ = 0;
  double previousResidual_ = kNoPrevious;
  double previousScaled_ = kNoPrevious;
  double baseScaled_ = kNoPrevious;  // S at the base point of the last step
  bool fresh_ = false;
  bool noImprovement_ = true;
  bool significant_ = true;
  bool newtonWithinBounds_ = false;  // the last step's whole Newton step, against the bounds
  bool stepped_ = false;
};

}  // namespace

void trimAction(Executive& exec) {
  Trim(exec).run();
}

}  // namespace torv
