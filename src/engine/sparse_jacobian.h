// sparse_jacobian.h - Jacobians of large models by differences over groups of columns.
//
// A large model's Jacobian is mostly zeros. Its pattern is found once by perturbing each
// unknown alone; structurally orthogonal columns (no row in common) are then grouped
// (Curtis, Powell and Reid, "On the estimation of sparse Jacobian matrices", J. Inst. Maths
// Applics 13, 1974), so one evaluation with every column of a group perturbed together gives
// all of their entries. A Jacobian then costs about as many evaluations as the fullest row has
// entries instead of one per unknown. A row that moves under a group although no column of
// the group has an entry there shows that the pattern is out of date; the caller finds it
// again.
//
// Nothing here knows the executive: the model is a callback that evaluates f at x.
#ifndef TORV_ENGINE_SPARSE_JACOBIAN_H
#define TORV_ENGINE_SPARSE_JACOBIAN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torv {

// A pattern (or a matrix with values) in compressed columns, 0-based; the rows of each column
// ascend.
struct SparsePattern {
  int rows = 0;
  int columns = 0;
  std::vector<int> start;  // columns + 1 entries
  std::vector<int> index;  // row of each entry
  int nonZeros() const { return start.empty() ? 0 : start.back(); }
  // The fullest row's entry count.
  int widestRow() const;
};

// The column groups: groupOf[j] is column j's group (0-based); the columns of group g are
// members[first[g]] .. members[first[g + 1] - 1], ascending.
struct ColumnGroups {
  int count = 0;
  std::vector<int> groupOf;
  std::vector<int> first;
  std::vector<int> members;
};

// Groups structurally orthogonal columns: each column in turn joins the first group with
// which it shares no row (the columns taken in order of decreasing entry count, ties by
// index). No two columns of a group share a row; count >= widestRow().
// With `scrambled`, ties of entry count go in a fixed shuffled order instead: other groups on
// the same pattern (perhaps more of them), to check grouped differences against.
ColumnGroups groupColumns(const SparsePattern& pattern, bool scrambled = false);

// The model under differences: evaluate() puts f(x) into the caller's f array, x being the
// caller's unknowns as they stand (the routines here perturb x in place and restore it).
class DifferenceFunction {
 public:
  virtual ~DifferenceFunction() = default;
  virtual void evaluate() = 0;
};

// A DifferenceFunction around a callable (kept by reference; no allocation).
template <class F>
class DifferenceCall final : public DifferenceFunction {
 public:
  explicit DifferenceCall(F& call) : call_(call) {}
  void evaluate() override { call_(); }

 private:
  F& call_;
};

// Column j's perturbation: max(|x_j| * base, minimum_j).
inline double columnDelta(double xj, double base, double minimum) {
  const double scaled = (xj < 0.0 ? -xj : xj) * base;
  return scaled > minimum ? scaled : minimum;
}

// The pattern found column by column, with the backward differences of that pass: `base`
// holds f(x) (m rows); each x_j is lowered alone by columnDelta, and the rows whose value
// changed (plus the diagonal when `withDiagonal`) form column j; `values` receives
// (base_i - f_i(x - delta e_j)) / delta' in the pattern's order, delta' being the step as x
// holds it. On return x holds its entry values and f the last evaluation's values.
SparsePattern patternByColumns(DifferenceFunction& function, int m, double* x, double* f,
                               const double* base, double baseRelative, const double* minimum,
                               bool withDiagonal, std::vector<double>& values);

// The pattern found from groups of columns instead of one column at a time. One evaluation
// with a set S of columns raised tells, for every row at once, whether the row has an entry
// in S. The columns are split R times at random into K groups each (deterministically, so a
// run repeats); a column is a candidate for row i when its group moved row i in every split.
// That holds for every entry whose effect moves the row, and for a few columns more by
// chance (structural zeros: they cost a little and are dropped once values are taken); an
// entry is missed only where raising its column alone would not move the row either, or by
// an exact cancellation within a group, which the distinct step factors below make
// practically impossible. Splits are added, doubling K while rows fill their groups, until
// the chance candidates are few; where that would cost nearly what a pass column by column
// costs, the search gives up and says so.

// Column j's step factor in a search: 1 + (hash(j) mod 1024) / 1024, distinct between
// neighbours, so that two entries of a row in one group cancel only by a rare coincidence.
double searchStepFactor(int column);

// One evaluation of a search: raise each of the `count` columns listed by factor[j] times
// its own step, evaluate, set moved[i] = 1 for every row whose value differs bit for bit
// from the unperturbed one (leaving the others 0), and restore. False stops the search
// (the model asked to stop or gave values that are not numbers).
class GroupProbe {
 public:
  virtual ~GroupProbe() = default;
  virtual bool probe(const int* columns, int count, const double* factor, unsigned char* moved) = 0;
};

// A GroupProbe around a callable of the same signature (kept by reference).
template <class F>
class GroupProbeCall final : public GroupProbe {
 public:
  explicit GroupProbeCall(F& call) : call_(call) {}
  bool probe(const int* columns, int count, const double* factor, unsigned char* moved) override {
    return call_(columns, count, factor, moved);
  }

 private:
  F& call_;
};

struct PatternSearchLimits {
  int firstGroups = 64;  // K of the first split
  int splits = 4;        // splits made before the chance candidates are weighed
  int maxSplits = 16;
  // The evaluations a pass column by column would make; the search gives up before its own
  // pass the half of this.
  std::int64_t columnPassCost = 0;
  // The chance candidates accepted per row (expected) before another split is made. They
  // cost only a few more groups in the one grouped difference that drops them; a split costs
  // K evaluations.
  double chancePerRow = 0.5;
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
};

struct PatternSearchResult {
  enum Outcome { Found, ByColumns, Stopped } outcome = Found;
  int splits = 0;
  int groups = 0;  // K of the last split
  int evaluations = 0;
  double expectedChance = 0.0;  // chance candidates expected in the pattern
};

// Finds the candidate pattern (m rows, n columns; the diagonal added when `withDiagonal`).
// Found: `pattern` holds it. ByColumns: the pass column by column is cheaper (nothing was
// changed but the evaluations made). Stopped: the probe refused.
PatternSearchResult findPatternByGroups(GroupProbe& probe, int m, int n, bool withDiagonal,
                                        const PatternSearchLimits& limits, SparsePattern& pattern);

// Keeps entry k of `pattern` (and of `values`) where keep[k] != 0 or it is on the diagonal:
// the chance candidates dropped once grouped differences have shown that their rows did not
// move.
void prunePattern(SparsePattern& pattern, std::vector<double>& values,
                  const std::vector<unsigned char>& keep);

// The result of a grouped difference.
struct GroupedResult {
  int strayRow = -1;    // the first row that moved under a group without an entry there
  int strayGroup = -1;  // and that group
  int evaluations = 0;  // model evaluations made
};

// Perturbs the columns of group g: x_j = x0_j + sign * delta_j, returning in span_j the step
// as x holds it (|x_j - x0_j|). x0 is the unperturbed point.
void perturbGroup(const ColumnGroups& groups, int g, int sign, const double* x0,
                  const double* delta, double* x, double* span);
// Restores the columns of group g to x0.
void restoreGroup(const ColumnGroups& groups, int g, const double* x0, double* x);

// Reads group g's entries into values (the pattern's order) as (high_i - low_i) / span_j, and
// looks for a stray row: one where high differs from low although no column of the group has
// an entry in that row. `mark` holds `rows` ints, -1 or a stamp other than g + 1 on entry
// (left stamped with g + 1 for the group's rows); returns the first stray row or -1.
int readGroup(const SparsePattern& pattern, const ColumnGroups& groups, int g, const double* high,
              const double* low, const double* span, double* values, int* mark);

// Room for the grouped differences, sized once (no allocation while a run steps).
struct GroupedWork {
  std::vector<double> point;  // the unperturbed x (columns)
  std::vector<double> delta;  // each column's perturbation (columns)
  std::vector<double> span;   // each column's step as x holds it (columns)
  std::vector<double> high;   // f at the raised (or unperturbed) point (rows)
  std::vector<double> low;    // f at the lowered point (rows)
  std::vector<int> mark;      // rows
  void size(int rows, int columns);
};

// The grouped-difference Jacobian in the pattern's order: backward differences from `base`
// (= f(x)), or central ones when `central`. On return x holds its entry values and f the
// last evaluation's values; work.high and work.low hold the last group's evaluations.
GroupedResult groupedJacobian(DifferenceFunction& function, const SparsePattern& pattern,
                              const ColumnGroups& groups, double* x, double* f, const double* base,
                              double baseRelative, const double* minimum, bool central,
                              double* values, GroupedWork& work);

// A square Jacobian kept on its pattern between evaluations: the pattern (with the diagonal,
// which an iteration matrix I - gamma J needs), its groups, the values in the pattern's order,
// each column's diagonal entry and the room for the differences.
struct SparseJacobian {
  SparsePattern pattern;
  ColumnGroups groups;
  std::vector<double> values;
  std::vector<int> diagonal;  // entry index of (j, j) in column j
  GroupedWork work;
  bool known = false;         // a pattern has been found
  int version = 0;            // bumped each time the pattern is found
  bool fromGroups = true;     // patterns found from groups of columns where that pays
  int patternPasses = 0;      // patterns found (from groups or column by column)
  int columnPasses = 0;       // of which column by column
  int searchEvaluations = 0;  // evaluations the searches from groups made
  int strays = 0;             // grouped passes that found the pattern out of date
  int evaluations = 0;        // Jacobians taken
  // The next Jacobian also takes the differences over `alternate` and compares.
  bool verify = false;
  bool lastChecked = false;  // the last one found the pattern or verified it
  ColumnGroups alternate;    // the columns grouped in a scrambled order
  std::vector<double> checkValues;
  // Takes a pattern just found: groups, diagonal entries, room (work already of the
  // pattern's size is left as it is).
  void adopt();
  // More than a quarter of the entries present: dense factors do better.
  bool dense() const {
    return static_cast<std::int64_t>(pattern.nonZeros()) * 4 >
           static_cast<std::int64_t>(pattern.rows) * pattern.columns;
  }
};

// Sparse LU factors by KLU (Davis and Palamadai Natarajan, "Algorithm 907: KLU", ACM TOMS 37,
// 2010) of a square matrix in compressed columns: analysed once per pattern, factored, then
// refactored with the same pivot order while the pattern stands (a full factorisation again
// when the refactored pivots turn small).
struct KluRoutines;

class KluFactors {
 public:
  // Loads KLU on first use (large_libraries.h); available() tells whether it could.
  KluFactors();
  ~KluFactors();
  KluFactors(const KluFactors&) = delete;
  KluFactors& operator=(const KluFactors&) = delete;

  // Orders the pattern (kept by the object); false when KLU refuses it.
  bool analyse(const SparsePattern& pattern);
  // LU of the values in the pattern's order; false when the matrix is singular (or not
  // analysed), the factors then being unusable until the next successful factor().
  bool factor(const double* values);
  // Solves A x = b in place with the present factors; false when there are none.
  bool solve(double* b);
  bool analysed() const { return symbolic_ != nullptr; }
  // Whether KLU was loaded; when not, loadError() says why and nothing here succeeds.
  bool available() const { return common_ != nullptr; }
  const std::string& loadError() const { return loadError_; }
  bool factored() const { return numeric_ != nullptr && !failed_; }
  // Full factorisations and refactorisations made.
  int factorCount() const { return factorCount_; }
  int refactorCount() const { return refactorCount_; }

 private:
  void release();
  std::unique_ptr<KluRoutines> klu_;
  std::string loadError_;
  SparsePattern pattern_;
  void* common_ = nullptr;    // klu_common
  void* symbolic_ = nullptr;  // klu_symbolic
  void* numeric_ = nullptr;   // klu_numeric
  bool failed_ = false;
  int factorCount_ = 0;
  int refactorCount_ = 0;
};

}  // namespace torv

#endif
