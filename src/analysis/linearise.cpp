// linearise.cpp - the linear model about the present point: the analysis's model evaluation,
// the linearisation with the algebraic variables solved out, and its three outputs (the
// A/B/C/D listing, the host's sendJacobian, the workspace file), the EIGEN action and the
// hand-over of a run with the JACOBIAN switch.
#include "analysis/linearise.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyze_command.h"
#include "analysis/eigen_listing.h"
#include "engine/jacobian.h"
#include "engine/linpack.h"
#include "engine/sparse_jacobian.h"
#include "exec/executive.h"
#include "logging/mat_file.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr int kNameField = 12;
constexpr int kMatrixNameWidth = 13;  // characters of each row of a name matrix
constexpr std::size_t kFileNameLimit = 128;
constexpr std::size_t kSymbolLimit = 512;

JacobianIndependent independentOf(const AnalysisEntry& e) {
  JacobianIndependent in;
  in.variable.reference = e.reference;
  in.variable.offset = e.offset;
  in.relative = e.relative;
  in.minimum = e.absolute;
  in.block = e.block;
  return in;
}

JacobianVariable dependentOf(const AnalysisEntry& e) {
  return JacobianVariable{e.reference, e.offset};
}

bool interrupted(const Executive& exec) {
  return exec.interruptWord != 0;
}

// The two words of a double, as the host interface passes it.
void doubleWords(double v, int words[2]) {
  std::memcpy(words, &v, sizeof v);
}

// The sizes of the linear model over the lists.
struct ModelSizes {
  int ns = 0;
  int nc = 0;
  int nd = 0;
  int no = 0;
  int rows() const { return nd + no; }
  int columns() const { return ns + nc; }
};

ModelSizes sizesOf(const AnalysisState& a, bool withControls) {
  ModelSizes s;
  s.ns = static_cast<int>(a.states.size());
  s.nd = static_cast<int>(a.derivatives.size());
  if (withControls) {
    s.nc = static_cast<int>(a.controls.size());
    s.no = static_cast<int>(a.observables.size());
  }
  return s;
}

// ---- the listing ----

class MatrixListing {
 public:
  MatrixListing(Executive& exec, bool display) : exec_(exec), messages_(exec.messages()) {
    SystemVariables& sys = exec.sys();
    display_ = display;
    const bool shown = display || sys.integer(PRN) == sys.integer(DIS) || sys.logical(HVDPRN);
    const int pcw = sys.integer(PCWPRN);
    const int tcw = sys.integer(TCWPRN);
    const bool narrow = pcw < 124 || (shown && tcw < 124);
    columnsPerGroup_ = narrow ? 5 : 10;
    namesPerLine_ = std::max(1, narrow ? (tcw - 1) / 24 : pcw / 24);
  }

  // One of A, B, C, D: across the entries of `across`, down those of `down`; value(i, j) is
  // the element on line i under column j. Skipped when either list is empty; false when the
  // interrupt word stopped it.
  template <typename Value>
  bool list(const std::vector<AnalysisEntry>& across, const std::vector<AnalysisEntry>& down,
            Value value) {
    if (across.empty() || down.empty()) return true;
    messages_.line("Row vector names", display_);
    if (!names(across)) return false;
    messages_.line("Column vector names", display_);
    if (!names(down)) return false;
    messages_.line("Matrix elements - rows across, columns down", display_);
    const int columns = static_cast<int>(across.size());
    const int rows = static_cast<int>(down.size());
    std::string text;
    for (int from = 0; from < columns; from += columnsPerGroup_) {
      const int to = std::min(columns, from + columnsPerGroup_);
      text.assign(5, ' ');
      for (int j = from; j < to; ++j) appendInteger(text, j + 1, kNameField);
      messages_.line(text, display_);
      for (int i = 0; i < rows; ++i) {
        if (interrupted(exec_)) return false;
        text.clear();
        appendInteger(text, i + 1, 5);
        for (int j = from; j < to; ++j) {
          appendReal(text, static_cast<float>(value(i, j)), kNameField, 4);
        }
        messages_.line(text, display_);
      }
      if (rows >= 2) messages_.line("", display_);
    }
    return true;
  }

 private:
  bool names(const std::vector<AnalysisEntry>& entries) {
    std::string text;
    int inLine = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (interrupted(exec_)) return false;
      std::string name = entryName(exec_, entries[k]);
      if (name.size() < kNameField) name.resize(kNameField, ' ');
      text += name;
      appendInteger(text, static_cast<std::int32_t>(k + 1), kNameField);
      if (++inLine == namesPerLine_) {
        messages_.line(text, display_);
        text.clear();
        inLine = 0;
      }
    }
    if (inLine > 0) messages_.line(text, display_);
    return true;
  }

  Executive& exec_;
  MessageLayer& messages_;
  bool display_ = false;
  int columnsPerGroup_ = 5;
  int namesPerLine_ = 3;
};

// Each element is looked up in its column as the listing reaches it: a large A is listed
// without a dense copy.
void listLinearModel(Executive& exec, const SparseLinearModel& l, const ModelSizes& s) {
  AnalysisState& a = exec.analysis();
  MatrixListing listing(exec, a.logical(kOptDisplay));
  auto at = [&l](int row, int column) { return l.at(row, column); };
  if (!listing.list(a.states, a.derivatives, [&](int i, int j) { return at(i, j); })) return;
  if (!listing.list(a.controls, a.derivatives, [&](int i, int j) { return at(i, s.ns + j); })) {
    return;
  }
  if (!listing.list(a.states, a.observables, [&](int i, int j) { return at(s.nd + i, j); })) {
    return;
  }
  listing.list(a.controls, a.observables, [&](int i, int j) { return at(s.nd + i, s.ns + j); });
}

// ---- the host ----

// The host takes L dense: it is built here, on the heap, and only here. A matrix the
// memory cannot hold is refused with a message rather than sent in part.
void sendToHost(Executive& exec, const std::string& name, const SparseLinearModel& sparse,
                const ModelSizes& s) {
  if (!validJacobianSymbol(name)) {
    TableSpace& tables = exec.tables();
    std::int32_t handle = tables.newText(name);
    exec.messages().error("The jacobian symbol name %s is invalid", handle);
    tables.handleFree(handle);
    return;
  }
  std::vector<double> l;
  try {
    l.assign(static_cast<std::size_t>(s.rows()) * static_cast<std::size_t>(s.columns()), 0.0);
  } catch (const std::bad_alloc&) {
    std::string text = "Not enough memory for the jacobian matrix of ";
    text += std::to_string(s.rows()) + " x " + std::to_string(s.columns());
    text += " elements: nothing sent";
    exec.messages().errorText(text);
    return;
  }
  for (int c = 0; c < s.columns(); ++c) {
    sparse.column(c, 0, s.rows(),
                  l.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(s.rows()));
  }
  TorvSendJacobianFn send = exec.host().sendJacobian();
  int first = 0;
  int second = 0;
  int t[2];
  doubleWords(0.0, t);
  int ns = s.ns;
  int nc = s.nc;
  int no = s.no;
  int status = 0;
  send(&first, &second, &t[0], &t[1], nullptr, &ns, &nc, &no, l.data(), &status);
  first = -1;
  second = 0;
  doubleWords(0.0, t);
  ns = nc = no = 0;
  int zero = 0;
  const std::string text = name.substr(0, kSymbolLimit);
  send(&first, &second, &t[0], &t[1], text.c_str(), &ns, &nc, &no, &zero, &status);
}

// ---- the workspace file ----

// The name matrix of a list: one row per entry, 13 characters, stored column by column.
std::vector<float> nameMatrix(Executive& exec, const std::vector<AnalysisEntry>& entries) {
  const std::size_t rows = entries.size();
  std::vector<float> m(rows * kMatrixNameWidth, static_cast<float>(' '));
  for (std::size_t r = 0; r < rows; ++r) {
    const std::string name = entryName(exec, entries[r]);
    for (std::size_t c = 0; c < kMatrixNameWidth && c < name.size(); ++c) {
      m[c * rows + r] = static_cast<float>(static_cast<unsigned char>(name[c]));
    }
  }
  return m;
}

// Rows r0.. and columns c0.. of l as their own column-major matrix, written a column at a
// time: an A of 10,000 states is 800 MB in the file and never in memory.
bool writeBlock(MatFile& file, const std::string& name, const SparseLinearModel& l, int r0,
                int rows, int c0, int columns) {
  if (!file.beginColumns(name, rows, columns)) return false;
  std::vector<double> column(static_cast<std::size_t>(rows));
  for (int j = 0; j < columns; ++j) {
    l.column(c0 + j, r0, rows, column.data());
    if (!file.putColumn(column.data())) return false;
  }
  return file.endColumns();
}

void writeWorkspaceFile(Executive& exec, const std::string& given, const SparseLinearModel& l,
                        const ModelSizes& s) {
  AnalysisState& a = exec.analysis();
  MessageLayer& messages = exec.messages();
  const std::string base = given.substr(0, kFileNameLimit);
  const std::string fileName = base + ".mat";
  if (exec.units().refuseIfOpen(fileName) != 0) return;
  std::string prefix = base;
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  MatFile file;
  if (!file.create(fileName)) {
    messages.errorText("Unable to create matrix file " + fileName);
    return;
  }
  bool ok = true;
  auto names = [&](const char* suffix, const std::vector<AnalysisEntry>& entries) {
    const std::vector<float> m = nameMatrix(exec, entries);
    ok = ok && file.write(matfile::kSingleText, static_cast<std::int32_t>(entries.size()),
                          kMatrixNameWidth, false, prefix + suffix, m.data());
  };
  auto numbers = [&](const char* suffix, int r0, int rows, int c0, int columns) {
    ok = ok && writeBlock(file, prefix + suffix, l, r0, rows, c0, columns);
  };
  if (s.ns > 0) {
    names("_x", a.states);
    numbers("_a", 0, s.nd, 0, s.ns);
  }
  if (s.nc > 0) {
    names("_u", a.controls);
    numbers("_b", 0, s.nd, s.ns, s.nc);
  }
  if (s.no > 0) {
    names("_y", a.observables);
    numbers("_c", s.nd, s.no, 0, s.ns);
    if (s.nc > 0) numbers("_d", s.nd, s.no, s.ns, s.nc);
  }
  if (!ok) {
    // A part-written file is worse than none: it would load as a smaller model.
    file.closeAndDelete();
    messages.errorText("Error writing to matrix file " + fileName);
    return;
  }
  if (!file.close()) {
    std::remove(fileName.c_str());
    messages.errorText("Error writing to matrix file " + fileName);
  }
}

}  // namespace

void evaluateAllBlocks(Executive& exec, int block, bool first) {
  RunBlocks& r = exec.run();
  RunDriver& driver = exec.runDriver();
  const int n = r.nblk ? std::clamp(*r.nblk, 0, r.blocks) : 0;
  for (int b = 1; b <= n; ++b) {
    if (b == block) continue;
    const int ialg = r.ialg ? r.ialg[b - 1] : 1;
    const double mint = r.mint ? r.mint[b - 1] : 0.0;
    if (ialg != 0 || mint != -1.0) driver.evaluateModel(b, first);
  }
  if (block > 0) driver.evaluateModel(block, first);
}

bool oneBlockEvaluated(Executive& exec) {
  RunBlocks& r = exec.run();
  const int n = r.nblk ? std::clamp(*r.nblk, 0, r.blocks) : 0;
  int evaluated = 0;
  for (int b = 1; b <= n; ++b) {
    const int ialg = r.ialg ? r.ialg[b - 1] : 1;
    const double mint = r.mint ? r.mint[b - 1] : 0.0;
    if (ialg != 0 || mint != -1.0) ++evaluated;
  }
  return evaluated <= 1;
}

namespace {

// The address of a double variable's element, or null.
const double* doubleAt(Executive& exec, const JacobianVariable& v) {
  const Dictionary& dictionary = exec.dictionary();
  unsigned char* base = dictionary.location(v.reference);
  if (!base || dictionary.dataType(v.reference) != kDoubleType) return nullptr;
  if (v.offset < 0 || v.offset >= dictionary.elementCount(v.reference)) return nullptr;
  return reinterpret_cast<const double*>(base + static_cast<std::size_t>(v.offset) * 8u);
}

// The model's own Jacobian over the lists, where it has one: every entry a double and no
// algebraic variable to solve out.
// J22 (nz x nz, in place) factorised into the analysis's pivots; false, with the documented
// error, when it is singular.
bool factorAlgebraic(Executive& exec, std::vector<double>& j22, int nz) {
  AnalysisState& a = exec.analysis();
  a.pivots.assign(static_cast<std::size_t>(nz), 0);
  int info = 0;
  dgefa(j22.data(), nz, nz, a.pivots.data(), &info);
  if (info == 0) return true;
  exec.messages().error("Singular matrix for algebraic variables");
  return false;
}

// The addresses of the lists' variables for the model's own Jacobian; false where the model
// cannot have one for them (no model, algebraic variables to solve out, an empty list, or an
// entry that is not a double).
bool analyticLists(Executive& exec, const std::vector<JacobianIndependent>& inputs,
                   const std::vector<JacobianVariable>& outputs, int nz,
                   std::vector<const double*>& knowns, std::vector<const double*>& unknowns) {
  if (exec.model() == nullptr || nz > 0 || inputs.empty() || outputs.empty()) return false;
  for (const JacobianIndependent& in : inputs) {
    const double* at = doubleAt(exec, in.variable);
    if (at == nullptr) return false;
    knowns.push_back(at);
  }
  for (const JacobianVariable& v : outputs) {
    const double* at = doubleAt(exec, v);
    if (at == nullptr) return false;
    unknowns.push_back(at);
  }
  return true;
}

bool modelJacobian(Executive& exec, const std::vector<JacobianIndependent>& inputs,
                   const std::vector<JacobianVariable>& outputs, int nz, double* j, int ld) {
  std::vector<const double*> knowns;
  std::vector<const double*> unknowns;
  if (!analyticLists(exec, inputs, outputs, nz, knowns, unknowns)) return false;
  return exec.model()->analyticJacobian(exec, knowns, unknowns, j, ld);
}

}  // namespace

namespace {

// The number of algebraic variables to solve out (none when the lists do not pair up).
int algebraicCount(const AnalysisState& a) {
  return a.algebraic.size() == a.residuals.size() ? static_cast<int>(a.algebraic.size()) : 0;
}

// The lists joined for the call: controls behind states, observables behind derivatives,
// and the algebraic variables and their residuals behind both.
void joinLists(AnalysisState& a, bool withControls, int nz) {
  std::vector<JacobianIndependent>& inputs = a.inputs;
  std::vector<JacobianVariable>& outputs = a.outputs;
  inputs.clear();
  outputs.clear();
  for (const AnalysisEntry& e : a.states) inputs.push_back(independentOf(e));
  for (const AnalysisEntry& e : a.derivatives) outputs.push_back(dependentOf(e));
  if (withControls) {
    for (const AnalysisEntry& e : a.controls) inputs.push_back(independentOf(e));
    for (const AnalysisEntry& e : a.observables) outputs.push_back(dependentOf(e));
  }
  for (int k = 0; k < nz; ++k) {
    inputs.push_back(independentOf(a.algebraic[static_cast<std::size_t>(k)]));
    outputs.push_back(dependentOf(a.residuals[static_cast<std::size_t>(k)]));
  }
}

bool wantsSparse(const AnalysisState& a, bool withControls) {
  const ModelSizes s = sizesOf(a, withControls);
  return s.columns() + algebraicCount(a) >= a.sparseLinearisationFrom;
}

// Builds a compressed-column matrix a column at a time, columns in ascending order (a
// column never handed stays empty).
class ColumnCollector {
 public:
  ColumnCollector(SparseLinearModel& m, int rows, int columns) : m_(m) {
    m_.pattern.rows = rows;
    m_.pattern.columns = columns;
    m_.pattern.start.assign(1, 0);
    m_.pattern.index.clear();
    m_.values.clear();
  }
  // Column j: every row its perturbation moved (f+ or f- away from f0), whatever the
  // difference, so that an entry that happens to be 0 here is still in the pattern.
  void moved(int j, const double* values, const double* plus, const double* minus,
             const double* base) {
    reach(j);
    for (int i = 0; i < m_.pattern.rows; ++i) {
      if (plus[i] != base[i] || minus[i] != base[i] || values[i] != 0.0) put(i, values[i]);
    }
    close();
  }
  // Column j of a matrix given by its values: the non-zero ones.
  void values(int j, const double* values) {
    reach(j);
    for (int i = 0; i < m_.pattern.rows; ++i) {
      if (values[i] != 0.0) put(i, values[i]);
    }
    close();
  }
  void put(int row, double value) {
    m_.pattern.index.push_back(row);
    m_.values.push_back(value);
  }
  // Starts column j (those before it left empty); close() ends it.
  void reach(int j) {
    while (static_cast<int>(m_.pattern.start.size()) <= j) close();
  }
  void close() { m_.pattern.start.push_back(static_cast<int>(m_.pattern.index.size())); }
  void finish() { reach(m_.pattern.columns); }

 private:
  SparseLinearModel& m_;
};

// The model's own Jacobian taken a slice of columns at a time, so that no m x n matrix is
// needed; false (nothing kept) where the model has none.
bool modelJacobianByColumns(Executive& exec, int nz, SparseLinearModel& j) {
  AnalysisState& a = exec.analysis();
  Model* model = exec.model();
  const std::vector<JacobianIndependent>& inputs = a.inputs;
  const std::vector<JacobianVariable>& outputs = a.outputs;
  std::vector<const double*> knowns;
  std::vector<const double*> unknowns;
  if (!analyticLists(exec, inputs, outputs, nz, knowns, unknowns)) return false;
  constexpr std::size_t kSlice = 64;
  const std::size_t m = unknowns.size();
  std::vector<double> slice(m * kSlice);
  ColumnCollector collect(j, static_cast<int>(m), static_cast<int>(knowns.size()));
  for (std::size_t from = 0; from < knowns.size(); from += kSlice) {
    const std::size_t count = std::min(kSlice, knowns.size() - from);
    std::fill(slice.begin(), slice.end(), 0.0);
    if (!model->analyticJacobian(exec, std::span(knowns).subspan(from, count), unknowns,
                                 slice.data(), static_cast<int>(m))) {
      return false;
    }
    for (std::size_t c = 0; c < count; ++c) {
      collect.values(static_cast<int>(from + c), slice.data() + c * m);
    }
  }
  collect.finish();
  return true;
}

// L = J11 - J12 J22^-1 J21 from the compressed J ((m + nz) x (n + nz)). J22 is factorised
// dense (nz x nz, the LINPACK routine) or, for many algebraic variables, by KLU on its
// pattern; each column of J21 is solved and its update summed over the algebraic variables
// in their order, as the dense form sums them, but only where J12 has entries.
bool eliminateSparse(Executive& exec, const SparseLinearModel& j, int m, int n, int nz,
                     SparseLinearModel& out) {
  AnalysisState& a = exec.analysis();
  const SparsePattern& p = j.pattern;
  const bool sparseLu = nz >= a.sparseAlgebraicFrom;
  KluFactors klu;
  if (sparseLu) {
    // J22's own pattern: the rows below m of the algebraic columns, shifted up.
    SparseLinearModel j22;
    ColumnCollector collect(j22, nz, nz);
    for (int c = 0; c < nz; ++c) {
      collect.reach(c);
      for (int e = p.start[static_cast<std::size_t>(n + c)];
           e < p.start[static_cast<std::size_t>(n + c + 1)]; ++e) {
        const int r = p.index[static_cast<std::size_t>(e)];
        if (r >= m) collect.put(r - m, j.values[static_cast<std::size_t>(e)]);
      }
      collect.close();
    }
    collect.finish();
    if (!klu.analyse(j22.pattern) || !klu.factor(j22.values.data())) {
      exec.messages().error("Singular matrix for algebraic variables");
      return false;
    }
  } else {
    std::vector<double>& j22 = a.algebraicMatrix;
    j22.assign(static_cast<std::size_t>(nz) * static_cast<std::size_t>(nz), 0.0);
    for (int c = 0; c < nz; ++c) {
      for (int e = p.start[static_cast<std::size_t>(n + c)];
           e < p.start[static_cast<std::size_t>(n + c + 1)]; ++e) {
        const int r = p.index[static_cast<std::size_t>(e)];
        if (r >= m) {
          j22[static_cast<std::size_t>(c) * static_cast<std::size_t>(nz) +
              static_cast<std::size_t>(r - m)] = j.values[static_cast<std::size_t>(e)];
        }
      }
    }
    if (!factorAlgebraic(exec, j22, nz)) return false;
  }
  std::vector<double>& y = a.reduced;
  std::vector<double> sums(static_cast<std::size_t>(m), 0.0);
  std::vector<char> touched(static_cast<std::size_t>(m), 0);
  std::vector<int> rows;
  ColumnCollector collect(out, m, n);
  for (int c = 0; c < n; ++c) {
    y.assign(static_cast<std::size_t>(nz), 0.0);
    rows.clear();
    bool any = false;
    const int first = p.start[static_cast<std::size_t>(c)];
    const int last = p.start[static_cast<std::size_t>(c + 1)];
    for (int e = first; e < last; ++e) {
      const int r = p.index[static_cast<std::size_t>(e)];
      if (r < m) {
        touched[static_cast<std::size_t>(r)] = 1;
        rows.push_back(r);
      } else {
        y[static_cast<std::size_t>(r - m)] = j.values[static_cast<std::size_t>(e)];
        any = true;
      }
    }
    if (any) {
      if (sparseLu) {
        klu.solve(y.data());
      } else {
        dgesl(a.algebraicMatrix.data(), nz, nz, a.pivots.data(), y.data(), 0);
      }
      for (int k = 0; k < nz; ++k) {
        const double yk = y[static_cast<std::size_t>(k)];
        if (yk == 0.0) continue;
        for (int e = p.start[static_cast<std::size_t>(n + k)];
             e < p.start[static_cast<std::size_t>(n + k + 1)]; ++e) {
          const int r = p.index[static_cast<std::size_t>(e)];
          if (r >= m) continue;
          sums[static_cast<std::size_t>(r)] += j.values[static_cast<std::size_t>(e)] * yk;
          if (!touched[static_cast<std::size_t>(r)]) {
            touched[static_cast<std::size_t>(r)] = 1;
            rows.push_back(r);
          }
        }
      }
    }
    std::sort(rows.begin(), rows.end());
    collect.reach(c);
    for (const int r : rows) {
      collect.put(r, j.at(r, c) - sums[static_cast<std::size_t>(r)]);
      sums[static_cast<std::size_t>(r)] = 0.0;
      touched[static_cast<std::size_t>(r)] = 0;
    }
    collect.close();
  }
  collect.finish();
  return true;
}

// The dense linearisation: J as one (m + nz) x (n + nz) matrix.
bool lineariseDense(Executive& exec, bool withControls, std::vector<double>& out) {
  AnalysisState& a = exec.analysis();
  const ModelSizes s = sizesOf(a, withControls);
  const int n = s.columns();
  const int m = s.rows();
  const int nz = algebraicCount(a);
  joinLists(a, withControls, nz);
  std::vector<JacobianIndependent>& inputs = a.inputs;
  std::vector<JacobianVariable>& outputs = a.outputs;

  const int ld = m + nz;
  std::vector<double>& j = a.jacobian;
  j.assign(static_cast<std::size_t>(ld) * static_cast<std::size_t>(n + nz), 0.0);
  if (!modelJacobian(exec, inputs, outputs, nz, j.data(), ld)) {
    const std::function<void(int)> evaluate = [&exec](int block) {
      evaluateAllBlocks(exec, block);
    };
    linearisationJacobian(exec, evaluate, inputs, outputs, j.data(), ld > 0 ? ld : 1);
  }
  // The computed variables go back to the unperturbed point with the inputs.
  evaluateAllBlocks(exec, 0);

  out.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
  auto jAt = [&](int row, int column) -> double& {
    return j[static_cast<std::size_t>(column) * static_cast<std::size_t>(ld) +
             static_cast<std::size_t>(row)];
  };
  if (nz == 0) {
    for (int c = 0; c < n; ++c) {
      for (int r = 0; r < m; ++r) {
        out[static_cast<std::size_t>(c) * static_cast<std::size_t>(m) +
            static_cast<std::size_t>(r)] = jAt(r, c);
      }
    }
    return true;
  }

  // L = J11 - J12 J22^-1 J21: J22 factorised once, J21 solved column by column.
  std::vector<double>& j22 = a.algebraicMatrix;
  j22.assign(static_cast<std::size_t>(nz) * static_cast<std::size_t>(nz), 0.0);
  for (int c = 0; c < nz; ++c) {
    for (int r = 0; r < nz; ++r) {
      j22[static_cast<std::size_t>(c * nz + r)] = jAt(m + r, n + c);
    }
  }
  if (!factorAlgebraic(exec, j22, nz)) return false;
  std::vector<double>& y = a.reduced;
  y.assign(static_cast<std::size_t>(nz), 0.0);
  for (int c = 0; c < n; ++c) {
    for (int k = 0; k < nz; ++k) y[static_cast<std::size_t>(k)] = jAt(m + k, c);
    dgesl(j22.data(), nz, nz, a.pivots.data(), y.data(), 0);
    for (int r = 0; r < m; ++r) {
      double sum = 0.0;
      for (int k = 0; k < nz; ++k) sum += jAt(r, n + k) * y[static_cast<std::size_t>(k)];
      out[static_cast<std::size_t>(c) * static_cast<std::size_t>(m) + static_cast<std::size_t>(r)] =
          jAt(r, c) - sum;
    }
  }
  return true;
}

// The sparse linearisation: each input perturbed alone, as the dense form does, keeping
// only the rows it moved.
bool lineariseByPattern(Executive& exec, bool withControls, SparseLinearModel& out) {
  AnalysisState& a = exec.analysis();
  const ModelSizes s = sizesOf(a, withControls);
  const int n = s.columns();
  const int m = s.rows();
  const int nz = algebraicCount(a);
  joinLists(a, withControls, nz);

  SparseLinearModel j;
  if (!modelJacobianByColumns(exec, nz, j)) {
    ColumnCollector collect(j, m + nz, n + nz);
    const std::function<void(int)> evaluate = [&exec](int block) {
      evaluateAllBlocks(exec, block);
    };
    linearisationJacobian(
        exec, evaluate, a.inputs, a.outputs,
        [&collect](int column, const double* values, const double* plus, const double* minus,
                   const double* base) { collect.moved(column, values, plus, minus, base); });
    collect.finish();
  }
  evaluateAllBlocks(exec, 0);
  if (nz == 0) {
    out = std::move(j);
    return true;
  }
  return eliminateSparse(exec, j, m, n, nz, out);
}

}  // namespace

double SparseLinearModel::at(int row, int column) const {
  if (column < 0 || column >= pattern.columns) return 0.0;
  const auto first = pattern.index.begin() + pattern.start[static_cast<std::size_t>(column)];
  const auto last = pattern.index.begin() + pattern.start[static_cast<std::size_t>(column) + 1];
  const auto it = std::lower_bound(first, last, row);
  if (it == last || *it != row) return 0.0;
  return values[static_cast<std::size_t>(it - pattern.index.begin())];
}

void SparseLinearModel::column(int column, int firstRow, int count, double* out) const {
  std::fill(out, out + count, 0.0);
  if (column < 0 || column >= pattern.columns) return;
  for (int e = pattern.start[static_cast<std::size_t>(column)];
       e < pattern.start[static_cast<std::size_t>(column) + 1]; ++e) {
    const int r = pattern.index[static_cast<std::size_t>(e)] - firstRow;
    if (r >= 0 && r < count) out[r] = values[static_cast<std::size_t>(e)];
  }
}

bool linearise(Executive& exec, bool withControls, std::vector<double>& out) {
  AnalysisState& a = exec.analysis();
  if (!wantsSparse(a, withControls)) return lineariseDense(exec, withControls, out);
  // Large: the pattern is collected and L alone made dense, never the bordered J.
  SparseLinearModel l;
  if (!lineariseByPattern(exec, withControls, l)) return false;
  const std::size_t m = static_cast<std::size_t>(l.rows());
  out.assign(m * static_cast<std::size_t>(l.columns()), 0.0);
  for (int c = 0; c < l.columns(); ++c) {
    l.column(c, 0, l.rows(), out.data() + static_cast<std::size_t>(c) * m);
  }
  return true;
}

bool lineariseSparse(Executive& exec, bool withControls, SparseLinearModel& out) {
  AnalysisState& a = exec.analysis();
  if (wantsSparse(a, withControls)) return lineariseByPattern(exec, withControls, out);
  std::vector<double> l;
  if (!lineariseDense(exec, withControls, l)) return false;
  const ModelSizes s = sizesOf(a, withControls);
  ColumnCollector collect(out, s.rows(), s.columns());
  for (int c = 0; c < s.columns(); ++c) {
    collect.values(c, l.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(s.rows()));
  }
  collect.finish();
  return true;
}

bool validJacobianSymbol(const std::string& name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(first) && first != '_') return false;
  static constexpr std::string_view kRefused = "!\"$;&'()*+,-./=?";
  for (std::size_t k = 1; k < name.size(); ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c < 32 || c == 127 || c == ' ' || c == '\t') return false;
    if (kRefused.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

void jacobianAction(Executive& exec, const std::string* name) {
  AnalysisState& a = exec.analysis();
  const ModelSizes s = sizesOf(a, true);
  SparseLinearModel l;
  if (!lineariseSparse(exec, true, l)) return;
  if (!name) {
    listLinearModel(exec, l, s);
  } else if (exec.host().installed("sendJacobian")) {
    sendToHost(exec, *name, l, s);
  } else {
    writeWorkspaceFile(exec, *name, l, s);
  }
}

void eigenAction(Executive& exec) {
  AnalysisState& a = exec.analysis();
  const int ns = static_cast<int>(a.states.size());
  if (ns == 0) return;  // nothing to list
  std::vector<double> matrix;
  if (!linearise(exec, false, matrix)) return;
  eigenListing(exec, ns, matrix.data(), a.logical(kOptVectors), a.logical(kOptDisplay));
}

// ---- the run's hand-over ----

void openRunHandOver(Executive& exec) {
  AnalysisState& a = exec.analysis();
  fillDefaultLists(exec);
  a.handOverCount = 0;
  TorvSendJacobianFn send = exec.host().sendJacobian();
  if (!send) return;
  int first = -2;
  int second = 0;
  int t[2];
  doubleWords(exec.run().t ? *exec.run().t : 0.0, t);
  int ns = 0;
  int nc = 0;
  int no = 0;
  int zero = 0;
  send(&first, &second, &t[0], &t[1], nullptr, &ns, &nc, &no, &zero, &a.handOverMode);
}

void runHandOverMatrix(Executive& exec, std::int32_t iteration) {
  AnalysisState& a = exec.analysis();
  TorvSendJacobianFn send = exec.host().sendJacobian();
  if (!send) return;
  const ModelSizes s = sizesOf(a, true);
  std::vector<double>& l = a.handOverMatrix;
  if (!linearise(exec, true, l)) return;
  int first = a.handOverCount;
  int second = iteration;
  int t[2];
  doubleWords(exec.run().t ? *exec.run().t : 0.0, t);
  int ns = s.ns;
  int nc = s.nc;
  int no = s.no;
  int status = 0;
  send(&first, &second, &t[0], &t[1], nullptr, &ns, &nc, &no, l.data(), &status);
  ++a.handOverCount;
}

void closeRunHandOver(Executive& exec) {
  TorvSendJacobianFn send = exec.host().sendJacobian();
  if (!send) return;
  const std::string& symbol = exec.runLog().options.jacobianSymbol;
  int first = -1;
  int second = 0;
  int t[2];
  doubleWords(0.0, t);
  int ns = 0;
  int nc = 0;
  int no = 0;
  int zero = 0;
  int status = 0;
  send(&first, &second, &t[0], &t[1], symbol.empty() ? nullptr : symbol.c_str(), &ns, &nc, &no,
       &zero, &status);
}

}  // namespace torv
