// transfer_analysis_test.cpp - the transfer function of the linearised model and the ANALYZE
// actions on it. Poles, zeros and gain are checked against LAPACK (dgeev on A, dggev on the
// system pencil) and against G(s) = c (sI - A)^-1 b + d solved here by complex elimination;
// the frequency points and every traced root-locus point against the same direct G; the
// documented edge cases, the reuse of a line's frequency points, and bad input.
#include "analysis/transfer_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/lapack_reference.h"
#include "analysis/locus_listing.h"
#include "model/genrect_model.h"
#include "plot/plot.h"
#include "runtime/table_space.h"
#include "support/plugin_session.h"

namespace torv::testing {
namespace {

using cd = std::complex<double>;
using Lines = std::vector<std::string>;

// One input-output pair of a linearisation: A (n x n, column-major), b, c, d.
struct Siso {
  int n = 0;
  std::vector<double> a, b, c;
  double d = 0.0;
};

Siso sisoOf(Executive& exec, int cindex, int oindex) {
  std::vector<double> l;
  EXPECT_TRUE(linearise(exec, true, l));
  const AnalysisState& s = exec.analysis();
  Siso out;
  out.n = static_cast<int>(s.states.size());
  const std::size_t n = static_cast<std::size_t>(out.n);
  const std::size_t rows = n + s.observables.size();
  const std::size_t u = n + static_cast<std::size_t>(cindex - 1);
  const std::size_t y = n + static_cast<std::size_t>(oindex - 1);
  out.a.resize(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) out.a[j * n + i] = l[j * rows + i];
    out.b.push_back(l[u * rows + j]);
    out.c.push_back(l[j * rows + y]);
  }
  out.d = l[u * rows + y];
  return out;
}

// c (sI - A)^-1 b + d by Gaussian elimination with partial pivoting in complex arithmetic.
cd directG(const Siso& m, cd s) {
  const std::size_t n = static_cast<std::size_t>(m.n);
  std::vector<cd> a(n * n);
  std::vector<cd> x(m.b.begin(), m.b.end());
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) a[i * n + j] = (i == j ? s : 0.0) - m.a[j * n + i];
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i) {
      if (std::abs(a[i * n + k]) > std::abs(a[p * n + k])) p = i;
    }
    for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
    std::swap(x[k], x[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const cd f = a[i * n + k] / a[k * n + k];
      for (std::size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      x[i] -= f * x[k];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    for (std::size_t j = k + 1; j < n; ++j) x[k] -= a[k * n + j] * x[j];
    x[k] /= a[k * n + k];
  }
  cd g = m.d;
  for (std::size_t k = 0; k < n; ++k) g += m.c[k] * x[k];
  return g;
}

// The factored form the analysis produced, K 10^E (-1)^k prod(s - z) / prod(s - p).
cd factoredG(const TransferFunction& tf, cd s) {
  cd g = static_cast<double>(tf.mantissa) * std::pow(10.0, static_cast<double>(tf.exponent)) *
         (tf.sign < 0 ? -1.0 : 1.0);
  for (int i = 0; i < tf.zeros(); ++i) g *= s - cd(tf.zeroRe[i], tf.zeroIm[i]);
  for (int i = 0; i < tf.poles(); ++i) g /= s - cd(tf.poleRe[i], tf.poleIm[i]);
  return g;
}

std::vector<cd> polesOf(const TransferFunction& tf) {
  std::vector<cd> out;
  for (int i = 0; i < tf.poles(); ++i) out.emplace_back(tf.poleRe[i], tf.poleIm[i]);
  return out;
}
std::vector<cd> zerosOf(const TransferFunction& tf) {
  std::vector<cd> out;
  for (int i = 0; i < tf.zeros(); ++i) out.emplace_back(tf.zeroRe[i], tf.zeroIm[i]);
  return out;
}

// The finite generalized eigenvalues of the system pencil [A b; c d] - s [I 0; 0 0].
std::vector<cd> pencilZeros(const Siso& m) {
  const int n1 = m.n + 1;
  const std::size_t w = static_cast<std::size_t>(n1);
  std::vector<double> a(w * w, 0.0), e(w * w, 0.0);
  for (std::size_t j = 0; j < w - 1; ++j) {
    for (std::size_t i = 0; i < w - 1; ++i) a[j * w + i] = m.a[j * (w - 1) + i];
    a[(w - 1) * w + j] = m.b[j];
    a[j * w + (w - 1)] = m.c[j];
    e[j * w + j] = 1.0;
  }
  a[w * w - 1] = m.d;
  int info = 0;
  std::vector<cd> out;
  for (const GeneralizedEigenvalue& g : lapackGeneralized(n1, a, e, &info)) {
    if (std::abs(g.beta) > 1.0e-12 * std::abs(g.alpha)) out.push_back(g.alpha / g.beta);
  }
  EXPECT_EQ(info, 0);
  return out;
}

// Largest distance, relative to max(1, |z|), from each value to its partner in `reference`.
double setDistance(std::vector<cd> ours, std::vector<cd> reference) {
  if (ours.size() != reference.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (const cd& z : ours) {
    auto best = std::min_element(reference.begin(), reference.end(),
                                 [&](cd x, cd y) { return std::abs(x - z) < std::abs(y - z); });
    worst = std::max(worst, std::abs(*best - z) / std::max(1.0, std::abs(z)));
    reference.erase(best);
  }
  return worst;
}

void expectAscending(const std::vector<cd>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    EXPECT_LE(static_cast<float>(std::norm(v[i - 1])),
              static_cast<float>(std::norm(v[i])) * 1.0001f)
        << i;
  }
}

// Poles, zeros and gain of one transfer function against the references.
void expectMatchesReferences(Executive& exec, int cindex, int oindex) {
  SCOPED_TRACE("CINDEX " + std::to_string(cindex) + " OINDEX " + std::to_string(oindex));
  TransferAnalysis t;
  ASSERT_TRUE(transferFunctionAnalysis(exec, cindex, oindex, false, t));
  const Siso m = sisoOf(exec, cindex, oindex);
  EXPECT_LT(setDistance(polesOf(t.tf), lapackEigenvalues(m.n, m.a)), 1.0e-8);
  EXPECT_LT(setDistance(zerosOf(t.tf), pencilZeros(m)), 1.0e-8);
  expectAscending(polesOf(t.tf));
  expectAscending(zerosOf(t.tf));
  EXPECT_TRUE(t.tf.mantissa >= 1.0f && t.tf.mantissa < 10.0f) << t.tf.mantissa;
  // The gain and its sign: the factored form is the state-space G everywhere.
  double scale = 1.0;
  for (const cd& p : polesOf(t.tf)) scale = std::max(scale, std::abs(p));
  for (const cd& s : {cd(0.3, 0.7) * scale, cd(-0.2, 2.0) * scale, cd(1.7 * scale, 0.0)}) {
    const cd want = directG(m, s);
    EXPECT_LT(std::abs(factoredG(t.tf, s) - want), 1.0e-6 * std::abs(want)) << s;
  }
}

// One state, one control and observables of every kind:
//   X' = -X + U (+ NAN X when the flag is set)
//   Y1 = X, Y2 = -X, Y3 = U - X, Y4 = 3 (depends on nothing), Y5 = U + NAN U when flagged,
//   and Y6 = U - 11 X, which the fixture does not observe.
struct SisoModel {
  static void make(AnalysisHarness& h, const bool* nanState, const bool* nanOutput) {
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType));
    for (const char* n : {"U", "Y1", "Y2", "Y3", "Y4", "Y5", "Y6"}) {
      shape.reals.push_back(variable(n, kDoubleType));
    }
    h.make(makeStandardModel(shape), &registerWithCrtPlot);
    double* u = h.var("U");
    double* y = h.var("Y1");
    h.exec->run().initial[0] = 0.5;
    *u = 0.25;
    h.derivatives = [=](Executive& e) {
      const double x = e.run().states[0];
      const double nan = std::numeric_limits<double>::quiet_NaN();
      e.run().derivatives[0] = -x + *u + (*nanState ? nan * x : 0.0);
      y[0] = x;
      y[1] = -x;
      y[2] = *u - x;
      y[3] = 3.0;
      y[4] = *u + (*nanOutput ? nan * *u : 0.0);
      y[5] = *u - 11.0 * x;
    };
  }
};

bool plotted() {
  for (const CrtPlotCall& c : hostRecord().crtPlot) {
    if (c.op == kPlotBegin) return true;
  }
  return false;
}

int count(const Lines& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class SisoAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    SisoModel::make(h, &nanState, &nanOutput);
    h.command("ANALYZE CONTROL U OBSERVE Y1 Y2 Y3 Y4 Y5");
  }
  Lines command(const std::string& line) {
    hostRecord().crtPlot.clear();
    return h.command(line);
  }
  AnalysisHarness h;
  bool nanState = false;
  bool nanOutput = false;
};

// ---------------------------------------------------------------- the edge cases

TEST_F(SisoAnalysis, OnePoleCasesListPolesZerosAndGain) {
  const std::string onePole = "Number of poles is 1 - Number of zeros is 0";
  const std::string unitGain = "Fractional gain is  1.00000000  with an exponent of 0";
  EXPECT_EQ(command("ANALYZE OINDEX=1 ZEROS"), (Lines{onePole, unitGain}));
  EXPECT_EQ(command("ANALYZE OINDEX=2 ZEROS"),
            (Lines{onePole, "Fractional gain is -1.00000000  with an exponent of 0"}));

  TransferAnalysis t;
  ASSERT_TRUE(transferFunctionAnalysis(*h.exec, 1, 1, false, t));
  EXPECT_NEAR(t.tf.poleRe[0], -1.0, 1e-9);
  EXPECT_NEAR(t.tf.mantissa, 1.0, 1e-6);
  EXPECT_EQ(t.tf.exponent, 0.0f);
  EXPECT_EQ(t.tf.sign, 0);
  ASSERT_TRUE(transferFunctionAnalysis(*h.exec, 1, 2, false, t));
  EXPECT_NEAR(t.tf.mantissa, 1.0, 1e-6);
  EXPECT_EQ(t.tf.sign, -1);

  // y = u - x: G = s / (s + 1), one zero at the origin, gain 1.
  const Lines lines = command("ANALYZE OINDEX=3 ZEROS");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Number of poles is 1 - Number of zeros is 1");
  EXPECT_EQ(lines[1], unitGain);
  EXPECT_EQ(lines[2], "Complex zeros in ascending order");
  EXPECT_EQ(lines[3], "        REAL");
  EXPECT_EQ(lines[4].substr(0, 5), "    1");
  EXPECT_NEAR(std::stod(lines[4].substr(5)), 0.0, 1e-9);
  EXPECT_EQ(lines[5], "");
}

// y = u - 11 x: G = (s - 10) / (s + 1), a real zero beyond s0 = 1.5. G(s0) < 0, but the
// factored form's (s0 - 10) is negative too, so the gain is positive: K = 1, k = 0, and
// G(0) = -10 (gain 20 dB, phase 180 degrees at low frequency).
TEST_F(SisoAnalysis, RealZeroBeyondTheGainPointKeepsTheGainPositive) {
  command("ANALYZE OBSERVE Y6");
  const Lines lines = command("ANALYZE OINDEX=6 ZEROS");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Number of poles is 1 - Number of zeros is 1");
  EXPECT_EQ(lines[1], "Fractional gain is  1.00000000  with an exponent of 0");
  EXPECT_NEAR(std::stod(lines[4].substr(5)), 10.0, 1e-6);

  TransferAnalysis t;
  ASSERT_TRUE(transferFunctionAnalysis(*h.exec, 1, 6, false, t));
  EXPECT_EQ(t.tf.sign, 0);
  EXPECT_NEAR(t.tf.mantissa, 1.0, 1e-6);
  ASSERT_EQ(t.tf.zeros(), 1);
  EXPECT_NEAR(t.tf.zeroRe[0], 10.0, 1e-6);
  for (const cd s : {cd(0.0, 0.0), cd(1.5, 0.0), cd(20.0, 0.0), cd(0.0, 3.0)}) {
    const cd want = (s - 10.0) / (s + 1.0);
    EXPECT_LT(std::abs(factoredG(t.tf, s) - want), 1e-6 * std::abs(want)) << s;
  }

  // The frequency response starts at G(0) = -10.
  const Lines bode =
      command("ANALYZE LIST=.TRUE. HERTZ=.FALSE. FREQMN=0.001 FREQMX=0.001 BODE LIST=.FALSE.");
  const auto heading = std::find(bode.begin(), bode.end(), "  Frequency Phase (deg) Gain (db)");
  ASSERT_NE(heading, bode.end());
  ASSERT_NE(heading + 1, bode.end());
  const cd g = (cd(0.0, 0.001) - 10.0) / (cd(0.0, 0.001) + 1.0);
  const double phase = std::stod((heading + 1)->substr(12, 12));
  EXPECT_NEAR(std::remainder(phase - std::arg(g) * 180.0 / std::numbers::pi, 360.0), 0.0, 1e-4);
  EXPECT_NEAR(std::stod((heading + 1)->substr(24)), 20.0 * std::log10(std::abs(g)), 1e-5);
}

TEST_F(SisoAnalysis, ObservableIndependentOfTheControlHasDegenerateRank) {
  // The gain is 0, but with no zeros listed the zero gain is not checked: ZEROS passes...
  EXPECT_EQ(command("ANALYZE OINDEX=4 ZEROS"),
            (Lines{"Number of poles is 1 - Number of zeros is 0 (degenerate rank)",
                   "Fractional gain is  0.          with an exponent of 0"}));
  // ...while the plots, having nothing to draw, refuse it.
  for (const char* action : {"BODE", "NICHOLS", "NYQUIST", "INVNYQ", "ROOTLOCUS"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(command(std::string("ANALYZE ") + action),
              (Lines{"Number of poles is 1 - Number of zeros is 0 (degenerate rank)",
                     "Terminated by zero gain", kNote}));
    EXPECT_FALSE(plotted());
  }
}

TEST_F(SisoAnalysis, BadIndicesAndNonFiniteModelsGiveAMessageAndNoPlot) {
  const struct {
    const char* line;
    bool* flag;
    Lines expected;
  } cases[] = {
      {"ANALYZE CINDEX=2 OINDEX=1 ZEROS",
       nullptr,
       {"Control index of 2 is outside control vector size of 1", kNote}},
      {"ANALYZE CINDEX=0 BODE",
       nullptr,
       {"Control index of 0 is outside control vector size of 1", kNote}},
      {"ANALYZE CINDEX=1 OINDEX=6 NYQUIST",
       nullptr,
       {"Observable index of 6 is outside observable vector size of 5", kNote}},
      {"ANALYZE CINDEX=3 OINDEX=-1 ROOTLOCUS",
       nullptr,
       {"Control index of 3 is outside control vector size of 1",
        "Observable index of -1 is outside observable vector size of 5", kNote}},
      // A NaN in A stops the eigen driver; one in d only the zero finder (n + 1).
      {"ANALYZE CINDEX=1 OINDEX=1 BODE",
       &nanState,
       {"Error in eigen analysis routine. Error number is 1", kNote}},
      {"ANALYZE CINDEX=1 OINDEX=5 ROOTLOCUS",
       &nanOutput,
       {"Error in zero finder routine. Error number is 2", kNote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.flag) *c.flag = true;
    const Lines lines = command(c.line);
    if (c.flag) *c.flag = false;
    // The linearisation may add its own remarks first; the analysis's lines end the output.
    ASSERT_GE(lines.size(), c.expected.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.expected.size()), lines.end()),
              c.expected);
    EXPECT_EQ(count(lines, "Number of poles"), 0);
    EXPECT_FALSE(plotted());
  }
  // Empty lists: both "You must define" messages, for every action.
  EXPECT_EQ(command("ANALYZE CLEAR CINDEX=1 OINDEX=1 ZEROS"),
            (Lines{"Control index of 1 is outside control vector size of 0",
                   "You must define at least one control variable",
                   "Observable index of 1 is outside observable vector size of 0",
                   "You must define at least one observable variable", kNote}));
}

// Two decoupled modes, the second unobservable: G = 1/(s + 1), and the pencil has the zero
// -2 on top of the pole -2.
TEST(TransferCancellation, ToleranceZeroCancelsOnlyExactPairs) {
  TransferFunction tf;
  tf.poleRe = {-1.0, -2.0, -3.0};
  tf.poleIm = {0.0, 0.0, 0.0};
  tf.zeroRe = {-2.0, -3.0 + 1.0e-12};
  tf.zeroIm = {0.0, 0.0};
  EXPECT_EQ(cancelPolesAndZeros(0.0, tf), 1);
  EXPECT_EQ(tf.poleRe, (std::vector<double>{-1.0, -3.0, -2.0}));
  EXPECT_EQ(tf.zeroRe, (std::vector<double>{-3.0 + 1.0e-12, -2.0}));
}

TEST(TransferCancellation, ZerosListsThePairsWithinEpdfpl) {
  AnalysisHarness h;
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, 2}}));
  for (const char* n : {"U", "Y"}) shape.reals.push_back(variable(n, kDoubleType));
  h.make(makeStandardModel(shape));
  double* u = h.var("U");
  double* y = h.var("Y");
  h.derivatives = [=](Executive& e) {
    const double* x = e.run().states;
    e.run().derivatives[0] = -x[0] + *u;
    e.run().derivatives[1] = -2.0 * x[1] + *u;
    *y = x[0];
  };
  h.command("SET EPDFPL=1.0E-6");
  const Lines lines = h.command("ANALYZE CONTROL U OBSERVE Y ZEROS");
  ASSERT_GE(lines.size(), 9u);
  const std::size_t at = lines.size() - 3;
  EXPECT_EQ(lines[at], "Cancelled poles and zeros");
  EXPECT_EQ(lines[at + 1], "               ZERO                       POLE           DIFFERENCE");
  // place (5), zero re (12) im (15), pole re (12) im (15), distance (12)
  const std::string& l = lines[at + 2];
  ASSERT_GE(l.size(), 60u);
  EXPECT_EQ(l.substr(0, 5), "    1");
  EXPECT_NEAR(std::stod(l.substr(5, 12)), -2.0, 1e-9);
  EXPECT_NEAR(std::stod(l.substr(17, 15)), 0.0, 1e-9);
  EXPECT_NEAR(std::stod(l.substr(32, 12)), -2.0, 1e-9);
  EXPECT_NEAR(std::stod(l.substr(44, 15)), 0.0, 1e-9);
  EXPECT_LE(std::stod(l.substr(59)), 1.0e-6);
}

// ---------------------------------------------------------------- against the references

TEST(TransferReferences, KnownModelMatchesLapackAndDirectEvaluation) {
  AnalysisHarness h;
  KnownLinearModel::make(h);
  h.command("ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2");
  for (int c = 1; c <= 2; ++c) {
    for (int o = 1; o <= 2; ++o) expectMatchesReferences(*h.exec, c, o);
  }
}

class GenrectTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    exec = std::make_unique<Executive>(makeGenrectModel());
    exec->modelInit("/models/genrect.so", args, &registerWithCrtPlot);
    command("SET TSTOP=0.3");
    command("START");
    command("ANALYZE CONTROL VCOM OBSERVE VDC1 IFDSM");
  }
  Lines command(const std::string& line) {
    hostRecord().lines.clear();
    hostRecord().crtPlot.clear();
    int status = 0;
    exec->execSimCommand(line.c_str(), static_cast<int>(line.size()), &status);
    return hostRecord().lines;
  }
  char args[4] = "-nC";
  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(GenrectTransfer, ModelMatchesLapackAndDirectEvaluation) {
  expectMatchesReferences(*exec, 1, 1);
  expectMatchesReferences(*exec, 1, 2);
}

// The interrupt word stops the zero listing; the analysis then ends without an error.
TEST_F(GenrectTransfer, InterruptStopsTheZeroListingQuietly) {
  hostRecord().eatMessages = 0;
  hostRecord().stopFromEat = 6;  // during the zero lines
  const Lines lines = command("ANALYZE ZEROS");
  hostRecord().stopFromEat = 0;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Number of poles is 13 - Number of zeros is 10");
  EXPECT_EQ(lines[2], "Complex zeros in ascending order");
  EXPECT_LT(lines.size(), 8u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNote), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0);  // the closing blank line never came
}

// With no Newton iterations allowed every breakaway search fails (on the automatic
// rectangle the branch from the pole at -226 reverses at once, its first step of the
// smallest length passing the breakaway point near -145): each message names where its
// branch stopped, inside the plot.
TEST_F(GenrectTransfer, StuckBranchIsReportedWhereItStopped) {
  const Lines lines = command("ANALYZE NITRMX=0 ROOTLOCUS");
  EXPECT_TRUE(plotted());
  int stuck = 0;
  for (const std::string& l : lines) {
    const std::string prefix = "Stuck at breakaway point ";
    if (l.rfind(prefix, 0) != 0) continue;
    ++stuck;
    const double x = std::stod(l.substr(prefix.size(), 12));
    const double y = std::stod(l.substr(prefix.size() + 13));
    EXPECT_LE(std::fabs(x), 2.0e5) << l;
    EXPECT_LE(std::fabs(y), 6.0e4) << l;
  }
  EXPECT_GE(stuck, 1);
  // Allowed its iterations, the branch from -226 finds the breakaway point from between the
  // pole and the overrunning trial point.
  const Lines found = command("ANALYZE NITRMX=50 ROOTLOCUS");
  for (const std::string& l : found) EXPECT_NE(l.rfind("Stuck at breakaway point ", 0), 0u) << l;
}

// Every listed point of the model's locus against the state-space G: the listed gain closes
// the loop, |gain G| = 1 within 1e-3, and (withPhase) the phase condition holds within
// EPFFPL, each with the slack that the six listed digits of the position allow.
int expectListedPointsOnTheLocus(Executive& exec, const Lines& lines, bool withPhase) {
  const Siso m = sisoOf(exec, 1, 1);
  const double tolerance = exec.sys().real(EPFFPL);
  const std::vector<LocusBranch> branches = parseLocusListing(lines);
  EXPECT_GE(branches.size(), 2u);
  int checked = 0;
  for (const LocusBranch& b : branches) {
    for (const LocusRow& r : locusPoints(b)) {
      const cd s(r.x, r.y);
      const cd g = directG(m, s);
      const double h = 5.0e-6 * std::max(1.0, std::abs(s));
      const double slack =
          (std::abs(directG(m, s + h) - g) + std::abs(directG(m, s + cd(0, h)) - g)) / std::abs(g);
      const double off =
          std::remainder(std::arg(r.gain * g) - std::numbers::pi, 2.0 * std::numbers::pi);
      if (withPhase) {
        EXPECT_LE(std::fabs(off), tolerance + slack) << b.number << ": " << s;
      }
      EXPECT_NEAR(std::abs(g) * r.gain, 1.0, 1.0e-3 + slack) << b.number << ": " << s;
      ++checked;
    }
  }
  return checked;
}

// The slow part of the plane, where the smallest step is small and only coinciding pairs are
// cancelled: every point on the locus.
TEST_F(GenrectTransfer, EveryListedLocusPointLiesOnTheLocus) {
  const Lines lines = command(
      "ANALYZE REALMN=-300 REALMX=50 IMAGMN=-150 IMAGMX=150 LIST=.TRUE. ROOTLOCUS LIST=.FALSE.");
  EXPECT_TRUE(plotted());
  EXPECT_GT(expectListedPointsOnTheLocus(*exec, lines, true), 20);
}

// The automatic rectangle reaches -2E5 for the pole near -89000, so the smallest step is about
// 80 and pairs up to 40 apart (-16.4 and -54.8 among them) are cancelled before tracing. The
// listed gains still come from the whole transfer function; the positions follow the reduced
// phase, which differs from the whole one by up to about 0.015 rad off the real axis.
TEST_F(GenrectTransfer, GainsOnTheAutomaticRectangleComeFromTheWholeFunction) {
  const Lines lines = command("ANALYZE LIST=.TRUE. ROOTLOCUS LIST=.FALSE.");
  EXPECT_TRUE(plotted());
  EXPECT_GT(expectListedPointsOnTheLocus(*exec, lines, false), 20);
}

// ---------------------------------------------------------------- frequency actions

class FrequencyActions : public ::testing::Test {
 protected:
  void SetUp() override {
    KnownLinearModel::make(h, &registerWithCrtPlot);
    h.command("ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2");
  }
  TableSpace& tables() { return h.exec->tables(); }
  float word(FrequencyPoints p, int i, int k) {
    return tables().zoneGetReal(kLogZone, p.first + 3 * i + k);
  }
  // Every stored point against the direct G (times the delay's e^(-jw tau)).
  void expectPointsMatch(FrequencyPoints p, const Siso& m, double delay) {
    ASSERT_GT(p.count, 1);
    double previous = 0.0;
    for (int i = 0; i < p.count; ++i) {
      const double w = word(p, i, 2);
      const cd g = directG(m, cd(0.0, w)) * std::exp(cd(0.0, -w * delay));
      EXPECT_NEAR(20.0 * std::log10(word(p, i, 0)), 20.0 * std::log10(std::abs(g)), 1.0e-5) << w;
      const double phase = word(p, i, 1) * 180.0 / std::numbers::pi;
      EXPECT_NEAR(std::remainder(phase - std::arg(g) * 180.0 / std::numbers::pi, 360.0), 0.0,
                  1.0e-4)
          << w;
      if (i > 0) {
        EXPECT_LT(std::fabs(phase - previous), 90.0) << "phase jumps at " << w;
      }
      previous = phase;
    }
  }
  AnalysisHarness h;
};

TEST_F(FrequencyActions, PointsAgreeWithDirectEvaluation) {
  const struct {
    int cindex, oindex;
    const char* options;
    double delay;
    float wmin, wmax;
  } cases[] = {
      {1, 1, "HERTZ=.FALSE. FREQMN=0.01 FREQMX=10 DELAY=0", 0.0, 0.01f, 10.0f},
      {2, 2, "HERTZ=.FALSE. FREQMN=0.1 FREQMX=100 DELAY=0", 0.0, 0.1f, 100.0f},
      // In Hz: the range converted with 2 pi = 6.2831855; a delay bends the phase below -180.
      {2, 1, "HERTZ=.TRUE. FREQMN=0.01 FREQMX=20 DELAY=0.05", 0.05, 0.01f * 6.2831855f,
       20.0f * 6.2831855f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    h.command(std::string("ANALYZE ") + c.options + " CINDEX=" + std::to_string(c.cindex) +
              " OINDEX=" + std::to_string(c.oindex));
    hostRecord().crtPlot.clear();
    const std::int32_t base = tables().used(kLogZone);
    frequencyAction(*h.exec, FrequencyPlotKind::Bode, base);
    const FrequencyPoints p = frequencyPointsSince(tables(), base);
    EXPECT_FLOAT_EQ(word(p, 0, 2), c.wmin);
    EXPECT_FLOAT_EQ(word(p, p.count - 1, 2), c.wmax);
    expectPointsMatch(p, sisoOf(*h.exec, c.cindex, c.oindex), c.delay);
    EXPECT_TRUE(plotted());
    tables().zoneTruncate(kLogZone, base);
  }
}

TEST_F(FrequencyActions, LaterActionsOfTheLineReuseTheFirstPoints) {
  h.command("ANALYZE HERTZ=.FALSE. FREQMN=0.1 FREQMX=10 CINDEX=1 OINDEX=1");
  const std::int32_t base = tables().used(kLogZone);
  frequencyAction(*h.exec, FrequencyPlotKind::Bode, base);
  const FrequencyPoints first = frequencyPointsSince(tables(), base);
  h.analysis().setWord(kOptCindex, 2);
  h.analysis().setReal(kOptFreqmx, 50.0f);
  frequencyAction(*h.exec, FrequencyPlotKind::Nyquist, base);
  const FrequencyPoints second = frequencyPointsSince(tables(), base);
  EXPECT_EQ(second.first, first.first);
  EXPECT_EQ(second.count, first.count);
  expectPointsMatch(second, sisoOf(*h.exec, 1, 1), 0.0);
  tables().zoneTruncate(kLogZone, base);

  // On one command line: one analysis, two plots; the line's end discards the points.
  hostRecord().crtPlot.clear();
  Lines lines = h.command("ANALYZE CINDEX=1 BODE CINDEX=2 NYQUIST");
  EXPECT_EQ(count(lines, "Number of poles"), 1);
  EXPECT_EQ(count(lines, "Drawing plot number"), 2);
  EXPECT_EQ(tables().used(kLogZone), base);
  // The next line computes the new transfer function.
  lines = h.command("ANALYZE NICHOLS");
  EXPECT_EQ(count(lines, "Number of poles"), 1);
}

TEST_F(FrequencyActions, EqualLimitsGiveOnePointAndAPlot) {
  h.command("ANALYZE HERTZ=.FALSE. FREQMN=3 FREQMX=3");
  for (FrequencyPlotKind kind : {FrequencyPlotKind::Bode, FrequencyPlotKind::Nichols,
                                 FrequencyPlotKind::Nyquist, FrequencyPlotKind::InverseNyquist}) {
    hostRecord().crtPlot.clear();
    const std::int32_t base = tables().used(kLogZone);
    frequencyAction(*h.exec, kind, base);
    const FrequencyPoints p = frequencyPointsSince(tables(), base);
    EXPECT_EQ(p.count, 1);
    EXPECT_FLOAT_EQ(word(p, 0, 2), 3.0f);
    EXPECT_TRUE(plotted());
    EXPECT_EQ(hostRecord().crtPlot.back().op, kPlotEnd);
    tables().zoneTruncate(kLogZone, base);
  }
}

// The phase curve's vertical range as the device was told it (the first y range of the plot).
float phaseAxisLow() {
  for (const CrtPlotCall& c : hostRecord().crtPlot) {
    if (c.op == kPlotYRange) return c.x;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

TEST_F(FrequencyActions, RangeOptionBackAt1E37IsAutomaticAgain) {
  h.command("ANALYZE HERTZ=.FALSE. FREQMN=0.1 FREQMX=10");
  hostRecord().crtPlot.clear();
  h.command("ANALYZE BODE");
  const float automatic = phaseAxisLow();
  ASSERT_FALSE(std::isnan(automatic));
  ASSERT_NE(automatic, -500.0f);
  hostRecord().crtPlot.clear();
  h.command("ANALYZE PHASMN=-500 BODE");
  EXPECT_EQ(phaseAxisLow(), -500.0f);
  hostRecord().crtPlot.clear();
  h.command("ANALYZE PHASMN=1.0E37 BODE");
  EXPECT_EQ(phaseAxisLow(), automatic);
}

// ---------------------------------------------------------------- the spring example

std::string springPlugin() {
  return std::string(TORV_EXAMPLE_MODELS_DIR) + "/spring/spring.so";
}

// M X'' + C X' + K X = F with M 1, K 4, C 0.4: poles -0.2 +/- j sqrt(3.96), and from F to X
// G(jw) = 1 / (K - M w^2 + j C w).
TEST(SpringExample, EigenvaluesAndBodePointsMatchTheClosedForm) {
  ScratchDirectory dir;
  PluginSession session("-nC", true, &registerAll, springPlugin());
  session.take();
  session.command("ANALYZE EIGEN");
  Lines lines = session.take();
  ASSERT_GE(lines.size(), 5u);
  const std::string& pair = lines[lines.size() - 2];
  ASSERT_GE(pair.size(), 56u) << pair;
  EXPECT_NEAR(std::stod(pair.substr(5, 12)), -0.2, 1e-6);
  EXPECT_NEAR(std::stod(pair.substr(20, 15)), -std::sqrt(3.96), 1e-5);
  EXPECT_NEAR(std::stod(pair.substr(35, 12)), 2.0, 1e-3);
  EXPECT_NEAR(std::stod(pair.substr(47, 12)), 0.1, 1e-3);

  session.command(
      "ANALYZE CONTROL F OBSERVE X LIST=.TRUE. HERTZ=.FALSE. FREQMN=0.1 FREQMX=100 BODE");
  lines = session.take();
  int checked = 0;
  bool headed = false;
  for (const std::string& l : lines) {
    if (l == "  Frequency Phase (deg) Gain (db)") {
      headed = true;
      continue;
    }
    if (!headed || l.size() < 30 || l.find_first_not_of(" 0123456789.+-E") != std::string::npos) {
      continue;
    }
    const double w = std::stod(l.substr(0, 12));
    const double phase = std::stod(l.substr(12, 12));
    const double db = std::stod(l.substr(24));
    // Six significant digits are listed, of the frequency too: the closed form is taken over
    // the frequencies that round to the listed one.
    const auto closedPhase = [](double v) {
      return std::arg(1.0 / cd(4.0 - v * v, 0.4 * v)) * 180.0 / std::numbers::pi;
    };
    const auto closedDb = [](double v) {
      return 20.0 * std::log10(std::abs(1.0 / cd(4.0 - v * v, 0.4 * v)));
    };
    const double lo = w * (1.0 - 5.0e-6);
    const double hi = w * (1.0 + 5.0e-6);
    const double phaseSlack = std::fabs(closedPhase(hi) - closedPhase(lo));
    const double dbSlack = std::fabs(closedDb(hi) - closedDb(lo));
    EXPECT_NEAR(phase, closedPhase(w), 1e-5 * std::max(1.0, std::fabs(phase)) + phaseSlack) << w;
    EXPECT_NEAR(db, closedDb(w), 1e-5 * std::max(1.0, std::fabs(db)) + dbSlack) << w;
    ++checked;
  }
  EXPECT_GT(checked, 20);
  EXPECT_EQ(count(lines, "Drawing plot number"), 1);
}

// V .T. where VECTORS=.T. was meant: V is the spring's velocity, so it is frozen as documented
// (and .T. is an error), but the note says which reading was taken.
TEST(SpringExample, TheStateVTakenForVectorsIsNoted) {
  ScratchDirectory dir;
  PluginSession session("-nC", true, &registerAll, springPlugin());
  session.command("ANALYZE");
  session.take();
  session.command("ANALYZE V .T. EIGEN");
  const Lines lines = session.take();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "V is taken as a variable, not as the keyword VECTORS");
  EXPECT_EQ(lines[1], "Error after V");
  EXPECT_EQ(lines[2], "Complex eigenvalues in ascending order");
  EXPECT_EQ(lines[4].substr(0, 5), "    1");  // one eigenvalue: the state X alone
  EXPECT_EQ(lines[6], kNote);
}

// The same spring with stiffness K from 4 to 1E17, from the force F to the velocity V:
// G(s) = s / (M s^2 + C s + K), one zero at the origin, whatever the scale. (With K = 1E17
// the raw system matrix has one entry of 1E17, and a rank tolerance taken from it, 11, would
// count the output row (0 1) as zero: no zero, "degenerate rank", and a Bode point 6.5 dB
// and 90 degrees off.) Each Bode point against the closed form at the listed frequency.
TEST(SpringExample, ZeroAndBodePointsOfTheVelocityHoldAtEveryStiffness) {
  ScratchDirectory dir;
  PluginSession session("-nC", true, &registerAll, springPlugin());
  session.command("SET XIC=0");
  session.command("ANALYZE CONTROL F OBSERVE V");
  for (double k : {4.0, 1.0e8, 1.0e17, 1.0e-6}) {
    SCOPED_TRACE(::testing::Message() << "K " << k);
    session.command("SET K=" + std::to_string(k));
    session.take();
    session.command("ANALYZE ZEROS");
    const Lines zeros = session.take();
    ASSERT_EQ(zeros.size(), 6u);
    EXPECT_EQ(zeros[0], "Number of poles is 2 - Number of zeros is 1");
    EXPECT_EQ(zeros[2], "Complex zeros in ascending order");
    EXPECT_EQ(zeros[4].substr(0, 5), "    1");
    EXPECT_EQ(std::stod(zeros[4].substr(5)), 0.0);
    const double wn = std::sqrt(k);
    for (double w : {0.1 * wn, 3.0 * wn, 1.0e9}) {
      SCOPED_TRACE(::testing::Message() << "w " << w);
      std::ostringstream line;
      line << "ANALYZE LIST=.TRUE. HERTZ=.FALSE. FREQMN=" << w << " FREQMX=" << w
           << " BODE LIST=.FALSE.";
      session.command(line.str());
      const Lines lines = session.take();
      const auto heading =
          std::find(lines.begin(), lines.end(), "  Frequency Phase (deg) Gain (db)");
      ASSERT_NE(heading, lines.end());
      ASSERT_NE(heading + 1, lines.end());
      const std::string& point = *(heading + 1);
      // The frequency as evaluated, in single precision.
      const double at = static_cast<float>(w);
      const cd g = cd(0.0, at) / cd(k - at * at, 0.4 * at);
      EXPECT_NEAR(std::stod(point.substr(0, 12)), at, 1e-5 * at);
      EXPECT_NEAR(std::stod(point.substr(12, 12)), std::arg(g) * 180.0 / std::numbers::pi, 1e-4);
      const double db = 20.0 * std::log10(std::abs(g));
      EXPECT_NEAR(std::stod(point.substr(24)), db, 1e-5 * std::max(1.0, std::fabs(db)));
    }
  }
}

}  // namespace
}  // namespace torv::testing
