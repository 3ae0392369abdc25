// jacobian.cpp - the integrator and linearisation Jacobians by finite differences, with the
// nonlinearity and repeatability checks and their warnings.
#include "engine/jacobian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "command/name_lookup.h"
#include "engine/sparse_jacobian.h"
#include "exec/executive.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

// The subscripts of one element of a variable (none for a scalar), first varying fastest.
SubscriptList elementSubscripts(const Dictionary& dictionary, int reference, std::int32_t offset) {
  SubscriptList subscripts;
  std::int64_t rest = offset < 0 ? 0 : offset;
  for (const Dimension& d : dictionary.arrayDimensions(reference)) {
    if (subscripts.count >= kMaxDimensions) break;
    const std::int64_t extent = d.extent > 0 ? d.extent : 1;
    subscripts.value[static_cast<std::size_t>(subscripts.count++)] =
        static_cast<std::int32_t>(d.offset + 1 + rest % extent);
    rest /= extent;
  }
  return subscripts;
}

// Formats a template whose placeholder pair %s%a names one element of a variable.
void formatElement(Executive& exec, std::string& out, std::string_view templ, int reference,
                   std::int32_t offset) {
  TableSpace& tables = exec.tables();
  const Dictionary& dictionary = exec.dictionary();
  ScopedHandle name(tables, tables.newText(dictionary.name(reference)));
  ScopedHandle list(tables,
                    subscriptHandle(tables, elementSubscripts(dictionary, reference, offset)));
  exec.messages().format(out, templ, name, list);
}

void noteElement(Executive& exec, std::string_view templ, int reference, std::int32_t offset) {
  std::string text;
  formatElement(exec, text, templ, reference, offset);
  exec.messages().noteText(text);
}

// "State name %s%a" and its relatives for slot `index` of the states (block 0) or the
// derivatives (block 1); a slot the dictionary does not name is shown by its number.
void noteSlot(Executive& exec, std::string_view templ, int whichBlock, int index) {
  int reference = 0;
  std::int32_t offset = 0;
  if (slotElement(exec, exec.workBlock[static_cast<std::size_t>(whichBlock)], index, reference,
                  offset)) {
    noteElement(exec, templ, reference, offset);
    return;
  }
  TableSpace& tables = exec.tables();
  ScopedHandle name(tables, tables.newText(std::to_string(index + 1)));
  exec.messages().note(templ, name, 0);
}

// The nonlinearity measure of one row: true (and the measure) when the central and
// one-sided differences disagree by more than TJNITG and the point is not an extremum.
// `acceptFlat` also accepts a product of 0 (the linearisation's rule).
bool nonlinear(double fp, double fm, double f0, float threshold, bool acceptFlat, float& measure) {
  const double a = 0.5 * (fp + fm) - f0;
  const double b = fp - fm;
  const double side = (fp - f0) * (f0 - fm);
  if (!(std::fabs(b) * threshold <= std::fabs(a))) return false;
  if (!(std::fabs(b) > 1.0E-6 * std::fabs(f0))) return false;
  if (acceptFlat ? !(side >= 0.0) : !(side > 0.0)) return false;
  measure = static_cast<float>(a / (b + 1.0E-37));
  return true;
}

// Reads and writes a linearisation variable (real or double).
struct VariableSlot {
  unsigned char* at = nullptr;
  bool isDouble = true;

  double get() const {
    if (!at) return 0.0;
    if (isDouble) {
      double v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    float v;
    std::memcpy(&v, at, sizeof v);
    return static_cast<double>(v);
  }
  // Stores v as the variable holds it and returns what was stored.
  double set(double v) const {
    if (!at) return v;
    if (isDouble) {
      std::memcpy(at, &v, sizeof v);
      return v;
    }
    const float f = static_cast<float>(v);
    std::memcpy(at, &f, sizeof f);
    return static_cast<double>(f);
  }
};

VariableSlot slotOf(Executive& exec, const JacobianVariable& v) {
  const Dictionary& dictionary = exec.dictionary();
  VariableSlot slot;
  const int type = dictionary.dataType(v.reference);
  unsigned char* base = dictionary.location(v.reference);
  if (!base || (type != kDoubleType && type != kRealType)) return slot;
  if (v.offset < 0 || v.offset >= dictionary.elementCount(v.reference)) return slot;
  slot.isDouble = type == kDoubleType;
  slot.at = base + static_cast<std::size_t>(v.offset) * (slot.isDouble ? 8u : 4u);
  return slot;
}

// Table-space row flags for one call (none when the checks are off).
class RepeatFlags {
 public:
  RepeatFlags(TableSpace& tables, int rows, bool on) : tables_(tables) {
    if (!on || rows <= 0) return;
    handle_ = tables.handleAllocate(rows);
    for (int i = 1; i <= rows; ++i) tables.handleStore(handle_, i, 0);
  }
  ~RepeatFlags() { tables_.handleFree(handle_); }
  RepeatFlags(const RepeatFlags&) = delete;
  RepeatFlags& operator=(const RepeatFlags&) = delete;
  // Flags row i (0-based); true when it was not flagged before.
  bool flag(int i) {
    if (handle_ == 0 || tables_.handleGet(handle_, i + 1) != 0) return false;
    tables_.handleStore(handle_, i + 1, 1);
    return true;
  }

 private:
  TableSpace& tables_;
  std::int32_t handle_ = 0;
};

// ZZJEFL true for the life of the object.
class JacobianFlag {
 public:
  explicit JacobianFlag(RunBlocks& r) : jefl_(r.jefl) {
    if (jefl_) *jefl_ = kTrue;
  }
  ~JacobianFlag() {
    if (jefl_) *jefl_ = 0;
  }
  JacobianFlag(const JacobianFlag&) = delete;
  JacobianFlag& operator=(const JacobianFlag&) = delete;

 private:
  std::int32_t* jefl_;
};

// The CJVITG checks of integrator Jacobian entry (i, j): f at the raised point (high), the
// lowered point (low), the unperturbed point (base) and the raised point again (repeat). True
// when a warning was written.
bool checkEntry(Executive& exec, RepeatFlags& repeated, float threshold, int offset, int i, int j,
                double high, double low, double base, double repeat) {
  bool warned = false;
  float measure = 0.0f;
  if (nonlinear(high, low, base, threshold, false, measure)) {
    std::string text = "Jacobian non-linear measure for row ";
    appendInteger(text, i + 1, 0);
    text += "and column ";
    appendInteger(text, j + 1, 0);
    text += " is";
    appendReal(text, measure, 0, 5);
    exec.messages().noteText(text);
    noteSlot(exec, "State name %s%a", 0, offset + j);
    noteSlot(exec, "Derivative name %s%a", 1, offset + i);
    warned = true;
  }
  if (repeat != high && repeated.flag(i)) {
    exec.messages().note("Derivative function evaluation not repeatable for row number %i", i + 1);
    noteSlot(exec, "associated column name %s%a", 0, offset + j);
    warned = true;
  }
  return warned;
}

// The block's model evaluations during an integrator Jacobian: each notes whether the model
// asked for a stop that was not set on entry, and restoreStop() puts ZZSTFL back as it was.
class BlockEvaluator {
 public:
  BlockEvaluator(Executive& exec, int block)
      : driver_(exec.runDriver()),
        stfl_(exec.run().stfl),
        block_(block),
        onEntry_(stfl_ ? *stfl_ : 0) {}
  void operator()() {
    driver_.evaluateModel(block_);
    if (isSet(stfl_) && (onEntry_ & 1) == 0) stopAsked_ = true;
  }
  // True when the model asked for a stop meanwhile.
  bool restoreStop() {
    if (stfl_) *stfl_ = onEntry_;
    return stopAsked_;
  }

 private:
  RunDriver& driver_;
  std::int32_t* stfl_;
  int block_;
  std::int32_t onEntry_;
  bool stopAsked_ = false;
};

void separatorLine(Executive& exec) {
  exec.messages().line(std::string(72, '-'), true);
}

}  // namespace

bool slotElement(Executive& exec, int header, int index, int& reference, std::int32_t& offset) {
  const Dictionary& dictionary = exec.dictionary();
  if (header <= 0 || index < 0) return false;
  std::int64_t first = 0;
  for (int row = header / 3 + 1; row <= dictionary.modelRowCount(); ++row) {
    const int ref = 3 * row;
    if (dictionary.isBlockHeader(ref)) break;
    const std::int64_t count = dictionary.elementCount(ref);
    if (index < first + count) {
      reference = ref;
      offset = static_cast<std::int32_t>(index - first);
      return true;
    }
    first += count;
  }
  return false;
}

bool integratorJacobian(Executive& exec, int block, int m, int offset, double* x, double* f,
                        const double* minimumPerturbation, double* jacobian, int ld, double* work1,
                        double* work2, bool alwaysCentral) {
  RunBlocks& r = exec.run();
  SystemVariables& sys = exec.sys();
  MessageLayer& messages = exec.messages();
  const bool check = sys.logical(CJVITG);
  const bool central = alwaysCentral || check || sys.logical(TSMITG);
  const float threshold = sys.real(TJNITG);
  BlockEvaluator evaluate(exec, block);

  JacobianFlag flag(r);
  RepeatFlags repeated(exec.tables(), m, check);
  double* base = jacobian + static_cast<std::ptrdiff_t>(m) * ld;
  evaluate();
  std::copy(f, f + m, base);

  bool warned = false;
  for (int j = 0; j < m; ++j) {
    const double xj0 = x[j];
    const double delta =
        std::max(std::fabs(xj0) * kBaseRelativePerturbation, minimumPerturbation[j]);
    double up = 0.0;
    if (central) {
      x[j] = xj0 + delta;
      up = (xj0 + delta) - xj0;
      evaluate();
      std::copy(f, f + m, work1);
    }
    const double lowered = xj0 - delta;
    x[j] = lowered;
    const double down = xj0 - lowered;
    evaluate();
    if (x[j] != lowered) {
      noteSlot(exec, "State changed in Jacobian evaluation, state %s%a", 0, offset + j);
    }
    std::copy(f, f + m, work2);

    if (check) {
      x[j] = xj0 + delta;
      evaluate();  // the repeat of the upper point, left in f
      for (int i = 0; i < m; ++i) {
        if (checkEntry(exec, repeated, threshold, offset, i, j, work1[i], work2[i], base[i],
                       f[i])) {
          warned = true;
        }
      }
    }

    double* column = jacobian + static_cast<std::ptrdiff_t>(j) * ld;
    if (central) {
      const double span = up + down;
      for (int i = 0; i < m; ++i) column[i] = (work1[i] - work2[i]) / span;
    } else {
      for (int i = 0; i < m; ++i) column[i] = (base[i] - work2[i]) / down;
    }
    x[j] = xj0;
  }

  if (warned) {
    messages.note("Independent variable value %r", realBits(static_cast<float>(r.t ? *r.t : 0.0)));
    separatorLine(exec);
  }
  evaluate();
  return evaluate.restoreStop();
}

namespace {

// The search's evaluation: the listed columns raised from `point` by their factors, the rows
// that differ from `base` marked, the point restored.
template <class Evaluate>
class SearchProbe final : public GroupProbe {
 public:
  SearchProbe(Evaluate& evaluate, double* x, const double* f, const double* base,
              const double* point, const double* delta, int m)
      : evaluate_(evaluate), x_(x), f_(f), base_(base), point_(point), delta_(delta), m_(m) {}
  bool probe(const int* columns, int count, const double* factor, unsigned char* moved) override {
    for (int q = 0; q < count; ++q) {
      const int j = columns[q];
      x_[j] = point_[j] + factor[j] * delta_[j];
    }
    evaluate_();
    for (int q = 0; q < count; ++q) x_[columns[q]] = point_[columns[q]];
    for (int i = 0; i < m_; ++i) moved[i] = f_[i] != base_[i];
    return true;
  }

 private:
  Evaluate& evaluate_;
  double* x_;
  const double* f_;
  const double* base_;
  const double* point_;
  const double* delta_;
  int m_;
};

}  // namespace

bool integratorSparseJacobian(Executive& exec, int block, int m, int offset, double* x, double* f,
                              const double* minimumPerturbation, SparseJacobian& s, double* base) {
  RunBlocks& r = exec.run();
  SystemVariables& sys = exec.sys();
  MessageLayer& messages = exec.messages();
  const bool check = sys.logical(CJVITG);
  const float threshold = sys.real(TJNITG);
  BlockEvaluator evaluate(exec, block);

  JacobianFlag flag(r);
  RepeatFlags repeated(exec.tables(), m, check);
  ++s.evaluations;
  evaluate();
  std::copy(f, f + m, base);
  bool warned = false;
  // The checks of entry (i, j) from f at the raised point, the lowered point and the raised
  // point again (left in f).
  auto checkEntry = [&](int i, int j, const double* high, const double* low) {
    if (torv::checkEntry(exec, repeated, threshold, offset, i, j, high[i], low[i], base[i], f[i])) {
      warned = true;
    }
  };
  GroupedWork& w = s.work;
  if (static_cast<int>(w.point.size()) != m) w.size(m, m);
  std::copy(x, x + m, w.point.begin());
  for (int j = 0; j < m; ++j)
    w.delta[j] = columnDelta(x[j], kBaseRelativePerturbation, minimumPerturbation[j]);

  // One central difference per group of `groups` into `values`; true when a row strayed.
  // With `keep`, each entry is marked there when its row moved under its group.
  auto groupedPass = [&](const ColumnGroups& groups, double* values, bool withChecks,
                         unsigned char* keep = nullptr) {
    std::fill(w.mark.begin(), w.mark.end(), 0);
    for (int g = 0; g < groups.count; ++g) {
      perturbGroup(groups, g, +1, w.point.data(), w.delta.data(), x, w.span.data());
      evaluate();
      std::copy(f, f + m, w.high.begin());
      for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
        const int j = groups.members[q];
        const double lowered = w.point[j] - w.delta[j];
        x[j] = lowered;
        w.span[j] += w.point[j] - lowered;
      }
      evaluate();
      for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
        const int j = groups.members[q];
        if (x[j] != w.point[j] - w.delta[j]) {
          noteSlot(exec, "State changed in Jacobian evaluation, state %s%a", 0, offset + j);
        }
      }
      std::copy(f, f + m, w.low.begin());
      if (withChecks) {
        for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
          const int j = groups.members[q];
          x[j] = w.point[j] + w.delta[j];
        }
        evaluate();  // the repeat of the raised point, left in f
        for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
          const int j = groups.members[q];
          for (int k = s.pattern.start[j]; k < s.pattern.start[j + 1]; ++k)
            checkEntry(s.pattern.index[k], j, w.high.data(), w.low.data());
        }
      }
      restoreGroup(groups, g, w.point.data(), x);
      if (keep) {
        for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
          const int j = groups.members[q];
          for (int k = s.pattern.start[j]; k < s.pattern.start[j + 1]; ++k) {
            const int i = s.pattern.index[k];
            keep[k] = w.high[i] != w.low[i] || w.high[i] != base[i];
          }
        }
      }
      if (readGroup(s.pattern, groups, g, w.high.data(), w.low.data(), w.span.data(), values,
                    w.mark.data()) >= 0) {
        return true;
      }
    }
    return false;
  };

  bool findPattern = !s.known;
  const bool verify = s.verify && !findPattern;
  s.verify = false;
  if (!findPattern && groupedPass(s.groups, s.values.data(), check)) {
    // A coupling outside the pattern: the pattern is found again, now.
    ++s.strays;
    findPattern = true;
  }
  if (!findPattern && verify) {
    // Under other groups a hidden entry adds into other columns' entries: any difference
    // (a correct pattern gives the same bits) has the pattern found again.
    const bool strayed = groupedPass(s.alternate, s.checkValues.data(), false);
    if (strayed || !std::equal(s.values.begin(), s.values.end(), s.checkValues.begin())) {
      ++s.strays;
      findPattern = true;
    }
  }
  s.lastChecked = findPattern || verify;
  if (findPattern) {
    ++s.patternPasses;
    // The candidates from groups of columns, then the values by the grouped differences on
    // them, which also show the chance candidates (rows that did not move) to drop: the
    // pattern and values a pass column by column gives, for a few hundred evaluations.
    // Where the search costs nearly what that pass costs, or a row strays from the
    // candidates, the pass column by column is made instead.
    SearchProbe probe(evaluate, x, f, base, w.point.data(), w.delta.data(), m);
    PatternSearchLimits limits;
    limits.columnPassCost = static_cast<std::int64_t>(m) * (check ? 3 : 2);
    PatternSearchResult search;
    search.outcome = PatternSearchResult::ByColumns;
    if (s.fromGroups) search = findPatternByGroups(probe, m, m, true, limits, s.pattern);
    s.searchEvaluations += search.evaluations;
    if (search.outcome == PatternSearchResult::Found) {
      s.adopt();
      std::vector<unsigned char> keep(static_cast<std::size_t>(s.pattern.nonZeros()), 0);
      if (!groupedPass(s.groups, s.values.data(), check, keep.data())) {
        prunePattern(s.pattern, s.values, keep);
        s.adopt();
        findPattern = false;
      }
    }
  }
  if (findPattern) {
    ++s.columnPasses;
    s.pattern.rows = s.pattern.columns = m;
    s.pattern.start.assign(static_cast<std::size_t>(m) + 1, 0);
    s.pattern.index.clear();
    s.values.clear();
    for (int j = 0; j < m; ++j) {
      const double xj0 = w.point[j];
      const double delta = w.delta[j];
      x[j] = xj0 + delta;
      const double up = (xj0 + delta) - xj0;
      evaluate();
      std::copy(f, f + m, w.high.begin());
      const double lowered = xj0 - delta;
      x[j] = lowered;
      const double down = xj0 - lowered;
      evaluate();
      if (x[j] != lowered) {
        noteSlot(exec, "State changed in Jacobian evaluation, state %s%a", 0, offset + j);
      }
      std::copy(f, f + m, w.low.begin());
      if (check) {
        x[j] = xj0 + delta;
        evaluate();
        for (int i = 0; i < m; ++i) checkEntry(i, j, w.high.data(), w.low.data());
      }
      // A row is in the column when any of the three evaluations moved it.
      for (int i = 0; i < m; ++i) {
        if (w.high[i] != w.low[i] || w.high[i] != base[i] || i == j) {
          s.pattern.index.push_back(i);
          s.values.push_back((w.high[i] - w.low[i]) / (up + down));
        }
      }
      s.pattern.start[static_cast<std::size_t>(j) + 1] = static_cast<int>(s.pattern.index.size());
      x[j] = xj0;
    }
    s.adopt();
  }

  if (warned) {
    messages.note("Independent variable value %r", realBits(static_cast<float>(r.t ? *r.t : 0.0)));
    separatorLine(exec);
  }
  evaluate();
  return evaluate.restoreStop();
}

void linearisationJacobian(Executive& exec, const std::function<void()>& evaluate,
                           std::span<const JacobianIndependent> independents,
                           std::span<const JacobianVariable> dependents, double* result, int ld) {
  const std::function<void(int)> byBlock = [&evaluate](int) {
    if (evaluate) evaluate();
  };
  linearisationJacobian(exec, byBlock, independents, dependents, result, ld);
}

void linearisationJacobian(Executive& exec, const std::function<void(int)>& evaluate,
                           std::span<const JacobianIndependent> independents,
                           std::span<const JacobianVariable> dependents, double* result, int ld) {
  linearisationJacobian(
      exec, evaluate, independents, dependents,
      [result, ld, nd = dependents.size()](int j, const double* values, const double*,
                                           const double*, const double*) {
        double* column = result + static_cast<std::ptrdiff_t>(j) * ld;
        std::copy(values, values + nd, column);
      });
}

void linearisationJacobian(Executive& exec, const std::function<void(int)>& evaluate,
                           std::span<const JacobianIndependent> independents,
                           std::span<const JacobianVariable> dependents,
                           const JacobianColumnSink& sink) {
  RunBlocks& r = exec.run();
  TableSpace& tables = exec.tables();
  MessageLayer& messages = exec.messages();
  const bool check = exec.sys().logical(CJVITG);
  const float threshold = exec.sys().real(TJNITG);
  const int nd = static_cast<int>(dependents.size());

  JacobianFlag flag(r);
  // f0, f+ and f- of every dependent and the column, for the call. They are plain arrays,
  // not table space: a word-by-word checked access per row and column was most of the time
  // of a large model's linearisation.
  std::vector<double> column(static_cast<std::size_t>(nd));
  std::vector<double> base(static_cast<std::size_t>(nd));
  std::vector<double> up(static_cast<std::size_t>(nd));
  std::vector<double> down(static_cast<std::size_t>(nd));
  auto f0 = [&base](int i) { return base[static_cast<std::size_t>(i)]; };
  auto fplus = [&up](int i) { return up[static_cast<std::size_t>(i)]; };
  RepeatFlags repeated(tables, nd, check);

  std::vector<VariableSlot> out;
  out.reserve(dependents.size());
  for (const JacobianVariable& v : dependents) out.push_back(slotOf(exec, v));

  if (evaluate) evaluate(0);
  for (int i = 0; i < nd; ++i) base[static_cast<std::size_t>(i)] = out[i].get();

  const float baseRelative = static_cast<float>(kBaseRelativePerturbation);
  for (std::size_t j = 0; j < independents.size(); ++j) {
    const JacobianIndependent& in = independents[j];
    const VariableSlot slot = slotOf(exec, in.variable);
    if (!slot.at) continue;
    const double xj0 = slot.get();
    const float relative = std::max(baseRelative, in.relative);
    const float delta = std::max(static_cast<float>(std::fabs(xj0)) * relative, in.minimum);
    const double step = static_cast<double>(delta);

    const double plus = slot.set(xj0 + step);
    if (evaluate) evaluate(in.block);
    if (slot.get() != plus) {
      noteElement(exec, "Independent variable %s%a changed in Jacobian evaluation",
                  in.variable.reference, in.variable.offset);
    }
    for (int i = 0; i < nd; ++i) up[static_cast<std::size_t>(i)] = out[i].get();

    slot.set(xj0 - step);
    if (evaluate) evaluate(in.block);
    for (int i = 0; i < nd; ++i) {
      const double fm = out[i].get();
      const double fp = fplus(i);
      column[static_cast<std::size_t>(i)] = (fp - fm) / (2.0 * step);
      down[static_cast<std::size_t>(i)] = fm;
      float measure = 0.0f;
      if (check && nonlinear(fp, fm, f0(i), threshold, true, measure)) {
        std::string text;
        messages.format(text, "Jacobian non-linear measure for row %i and column %i is", i + 1,
                        static_cast<Word>(j + 1));
        appendReal(text, measure, 0, 5);
        messages.noteText(text);
      }
    }
    slot.set(xj0);
    sink(static_cast<int>(j), column.data(), up.data(), down.data(), base.data());

    if (check) {
      slot.set(xj0 + step);
      if (evaluate) evaluate(in.block);
      for (int i = 0; i < nd; ++i) {
        if (out[i].get() != fplus(i) && repeated.flag(i)) {
          std::string text;
          messages.format(text, "Function evaluation not repeatable, row %i", i + 1, 0);
          const JacobianVariable& d = dependents[static_cast<std::size_t>(i)];
          formatElement(exec, text, " (%s%a)", d.reference, d.offset);
          messages.noteText(text);
        }
      }
      slot.set(xj0);
    }
  }
}

bool groupedLinearisationJacobian(Executive& exec, const std::function<void(int)>& evaluate,
                                  std::span<const JacobianIndependent> independents,
                                  std::span<const JacobianVariable> dependents,
                                  const SparsePattern& pattern, const ColumnGroups& groups,
                                  double* result, int ld) {
  RunBlocks& r = exec.run();
  MessageLayer& messages = exec.messages();
  const bool check = exec.sys().logical(CJVITG);
  const float threshold = exec.sys().real(TJNITG);
  const int nd = static_cast<int>(dependents.size());
  const int n = static_cast<int>(independents.size());
  if (pattern.rows != nd || pattern.columns != n || static_cast<int>(groups.groupOf.size()) != n) {
    return false;
  }

  JacobianFlag flag(r);
  std::vector<double> base(static_cast<std::size_t>(nd));
  std::vector<double> up(static_cast<std::size_t>(nd));
  std::vector<double> down(static_cast<std::size_t>(nd));
  std::vector<int> mark(static_cast<std::size_t>(nd), 0);
  std::vector<VariableSlot> in(static_cast<std::size_t>(n));
  std::vector<double> x0(static_cast<std::size_t>(n));
  std::vector<double> step(static_cast<std::size_t>(n));
  std::vector<double> raised(static_cast<std::size_t>(n));
  // The warnings wait for the end: a stale pattern reports nothing, the caller's
  // column-by-column pass then says it all once.
  std::vector<std::string> said;
  std::vector<char> repeated(check ? static_cast<std::size_t>(nd) : 0u, 0);

  std::vector<VariableSlot> out;
  out.reserve(dependents.size());
  for (const JacobianVariable& v : dependents) out.push_back(slotOf(exec, v));
  const float baseRelative = static_cast<float>(kBaseRelativePerturbation);
  for (int j = 0; j < n; ++j) {
    const JacobianIndependent& e = independents[static_cast<std::size_t>(j)];
    in[static_cast<std::size_t>(j)] = slotOf(exec, e.variable);
    const double xj0 = in[static_cast<std::size_t>(j)].get();
    const float relative = std::max(baseRelative, e.relative);
    const float delta = std::max(static_cast<float>(std::fabs(xj0)) * relative, e.minimum);
    x0[static_cast<std::size_t>(j)] = xj0;
    step[static_cast<std::size_t>(j)] = static_cast<double>(delta);
  }
  for (int j = 0; j < n; ++j) {
    double* column = result + static_cast<std::ptrdiff_t>(j) * ld;
    std::fill(column, column + nd, 0.0);
  }

  auto members = [&](int g) {
    return std::span<const int>(
        groups.members.data() + groups.first[static_cast<std::size_t>(g)],
        groups.members.data() + groups.first[static_cast<std::size_t>(g + 1)]);
  };
  auto set = [&](int g, int sign) {
    for (const int j : members(g)) {
      const VariableSlot& slot = in[static_cast<std::size_t>(j)];
      if (!slot.at) continue;
      const double v =
          sign == 0 ? x0[static_cast<std::size_t>(j)]
                    : x0[static_cast<std::size_t>(j)] + sign * step[static_cast<std::size_t>(j)];
      const double stored = slot.set(v);
      if (sign > 0) raised[static_cast<std::size_t>(j)] = stored;
    }
  };
  auto restoreAll = [&] {
    for (int g = 0; g < groups.count; ++g) set(g, 0);
  };

  if (evaluate) evaluate(0);
  for (int i = 0; i < nd; ++i) base[static_cast<std::size_t>(i)] = out[i].get();

  for (int g = 0; g < groups.count; ++g) {
    // The rows of the group's columns, stamped g + 1.
    for (const int j : members(g)) {
      for (int e = pattern.start[static_cast<std::size_t>(j)];
           e < pattern.start[static_cast<std::size_t>(j) + 1]; ++e) {
        mark[static_cast<std::size_t>(pattern.index[static_cast<std::size_t>(e)])] = g + 1;
      }
    }
    set(g, +1);
    if (evaluate) evaluate(0);
    for (const int j : members(g)) {
      const VariableSlot& slot = in[static_cast<std::size_t>(j)];
      if (slot.at && slot.get() != raised[static_cast<std::size_t>(j)]) {
        const JacobianVariable& v = independents[static_cast<std::size_t>(j)].variable;
        std::string text;
        formatElement(exec, text, "Independent variable %s%a changed in Jacobian evaluation",
                      v.reference, v.offset);
        said.push_back(text);
      }
    }
    for (int i = 0; i < nd; ++i) up[static_cast<std::size_t>(i)] = out[i].get();
    set(g, -1);
    if (evaluate) evaluate(0);
    for (int i = 0; i < nd; ++i) down[static_cast<std::size_t>(i)] = out[i].get();
    set(g, 0);
    for (int i = 0; i < nd; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (mark[k] != g + 1 && (up[k] != base[k] || down[k] != base[k])) {
        restoreAll();
        return false;  // a row no column of the group reaches has moved
      }
    }
    for (const int j : members(g)) {
      if (!in[static_cast<std::size_t>(j)].at) continue;
      const double h = step[static_cast<std::size_t>(j)];
      double* column = result + static_cast<std::ptrdiff_t>(j) * ld;
      for (int e = pattern.start[static_cast<std::size_t>(j)];
           e < pattern.start[static_cast<std::size_t>(j) + 1]; ++e) {
        const auto i = static_cast<std::size_t>(pattern.index[static_cast<std::size_t>(e)]);
        column[i] = (up[i] - down[i]) / (2.0 * h);
        float measure = 0.0f;
        if (check && nonlinear(up[i], down[i], base[i], threshold, true, measure)) {
          std::string text;
          messages.format(text, "Jacobian non-linear measure for row %i and column %i is",
                          static_cast<Word>(i + 1), static_cast<Word>(j + 1));
          appendReal(text, measure, 0, 5);
          said.push_back(text);
        }
      }
    }
    if (check) {
      set(g, +1);
      if (evaluate) evaluate(0);
      for (int i = 0; i < nd; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (out[i].get() != up[k] && repeated[k] == 0) {
          repeated[k] = 1;
          std::string text;
          messages.format(text, "Function evaluation not repeatable, row %i", i + 1, 0);
          const JacobianVariable& d = dependents[k];
          formatElement(exec, text, " (%s%a)", d.reference, d.offset);
          said.push_back(text);
        }
      }
      set(g, 0);
    }
  }
  for (const std::string& text : said) messages.noteText(text);
  return true;
}

}  // namespace torv
