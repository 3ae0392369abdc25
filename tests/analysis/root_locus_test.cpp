// Root locus: the cancellation rule, the phase function and its derivatives against complex
// arithmetic, and traced loci whose every listed point is checked against G evaluated from
// the poles and zeros in std::complex: arg(K G) = pi within EPFFPL and |K G| * gain = 1.
#include "analysis/root_locus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/locus_listing.h"
#include "analysis/transfer_function.h"
#include "exec/executive.h"
#include "plot/plot.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {

namespace {

using cd = std::complex<double>;

struct Call {
  float x, y;
  int code, op;
};

class RecordingSink final : public PlotSink {
 public:
  int primitive(float x, float y, int code, int op) override {
    calls.push_back({x, y, code, op});
    return 0;
  }
  std::vector<Call> calls;
};

TransferFunction makeTf(std::vector<cd> poles, std::vector<cd> zeros = {}, float k = 1.0f,
                        float e = 0.0f, int sign = 0) {
  TransferFunction tf;
  for (const cd& p : poles) {
    tf.poleRe.push_back(p.real());
    tf.poleIm.push_back(p.imag());
  }
  for (const cd& z : zeros) {
    tf.zeroRe.push_back(z.real());
    tf.zeroIm.push_back(z.imag());
  }
  tf.mantissa = k;
  tf.exponent = e;
  tf.sign = sign;
  return tf;
}

cd directG(const TransferFunction& tf, cd s) {
  cd g = static_cast<double>(tf.mantissa) * std::pow(10.0, static_cast<double>(tf.exponent)) *
         (tf.sign < 0 ? -1.0 : 1.0);
  for (int i = 0; i < tf.zeros(); ++i) g *= s - cd(tf.zeroRe[i], tf.zeroIm[i]);
  for (int i = 0; i < tf.poles(); ++i) g /= s - cd(tf.poleRe[i], tf.poleIm[i]);
  return g;
}

using Row = LocusRow;
using Branch = LocusBranch;
const auto& parseListing = parseLocusListing;
const auto& pointsOf = locusPoints;

class RootLocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType));
    exec = std::make_unique<Executive>(makeStandardModel(shape));
    char args[] = "-nC";
    exec->modelInit("/models/test.so", args, &registerWithCrtPlot);
    hostRecord().lines.clear();
  }

  RootLocusSummary locus(const TransferFunction& tf, RootLocusOptions o = listed()) {
    hostRecord().lines.clear();
    sink.calls.clear();
    const RootLocusSummary s = rootLocus(*exec, sink, tf, o);
    branches = parseListing(hostRecord().lines);
    return s;
  }

  static RootLocusOptions listed() {
    RootLocusOptions o;
    o.list = true;
    return o;
  }

  // Every traced point against G from the factors: on the locus within EPFFPL and with the
  // listed gain closing the loop (|K G| * gain = 1) to the listing's precision.
  void expectOnLocus(const TransferFunction& tf, double delay = 0.0) {
    const double tolerance = exec->sys().real(EPFFPL);
    int checked = 0;
    for (const Branch& b : branches) {
      for (const Row& r : pointsOf(b)) {
        const cd s(r.x, r.y);
        const cd g = directG(tf, s) * std::exp(-s * delay);
        const double off = std::remainder(std::arg(g) - std::numbers::pi, 2.0 * std::numbers::pi);
        // The listed position carries six digits: allow for the phase that rounding moves.
        const cd dg = directG(tf, s + cd(1e-5 * (1 + std::abs(r.x)), 0)) - directG(tf, s);
        const double slack = 2.0 * std::abs(dg / directG(tf, s));
        EXPECT_LE(std::fabs(off), tolerance + slack) << b.number << ": " << r.x << " " << r.y;
        EXPECT_NEAR(std::abs(directG(tf, s)) * r.gain, 1.0, 1.0e-3 + slack)
            << b.number << ": " << r.x << " " << r.y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }

  bool listed(const std::string& line) const {
    for (const std::string& l : hostRecord().lines) {
      if (l == line) return true;
    }
    return false;
  }

  ScratchDirectory scratch;
  std::unique_ptr<Executive> exec;
  RecordingSink sink;
  std::vector<Branch> branches;
};

// ---------------------------------------------------------------- the pieces

TEST_F(RootLocusTest, CancellationMovesPairsToTheEnds) {
  // Pole 2 (index 1) cancels zero 3; the pole then in place 1 (formerly 3) cancels zero 1.
  TransferFunction tf = makeTf({-1.0, -2.0, -3.0, -4.0}, {-3.05, -7.0, -2.0});
  EXPECT_EQ(cancelPolesAndZeros(0.1, tf), 2);
  EXPECT_EQ(tf.poleRe, (std::vector<double>{-1.0, -4.0, -2.0, -3.0}));
  EXPECT_EQ(tf.zeroRe, (std::vector<double>{-7.0, -2.0, -3.05}));
  // Tolerance 0 cancels exact coincidences only; squared distances compare with t^2.
  TransferFunction exact = makeTf({-1.0, {-2.0, 1.0}}, {{-2.0, 1.0}, -1.0000001});
  EXPECT_EQ(cancelPolesAndZeros(0.0, exact), 1);
  EXPECT_EQ(exact.poleRe.back(), -2.0);
  TransferFunction edge = makeTf({{0.0, 0.0}}, {{0.3, 0.4}});
  EXPECT_EQ(cancelPolesAndZeros(0.5, edge), 1);
  TransferFunction none = makeTf({{0.0, 0.0}}, {{0.3, 0.4}});
  EXPECT_EQ(cancelPolesAndZeros(0.49, none), 0);
}

TEST_F(RootLocusTest, PhaseAndDerivativesAgreeWithComplexArithmetic) {
  const TransferFunction tf = makeTf({{-1.0, 2.0}, {-1.0, -2.0}, -3.0}, {-0.5}, 2.0f, 1.0f, -1);
  const double delay = 0.3;
  const cd points[] = {{0.4, 0.7}, {-2.0, -1.5}, {-0.2, 3.0}};
  for (const cd& s : points) {
    const cd kg = directG(tf, s) * std::exp(-s * delay);
    const double phi = locusPhase(tf, delay, s.real(), s.imag());
    EXPECT_GE(phi, -std::numbers::pi);
    EXPECT_LT(phi, std::numbers::pi);
    EXPECT_NEAR(std::remainder(phi - (std::arg(kg) - std::numbers::pi), 2 * std::numbers::pi), 0.0,
                1e-12);
    // Central differences of the phase.
    const double e = 1e-6;
    const PhaseGradient g = locusPhaseGradient(tf, delay, s.real(), s.imag());
    auto raw = [&](double x, double y) {
      return std::arg(directG(tf, cd(x, y)) * std::exp(-cd(x, y) * delay));
    };
    auto diff = [&](double a, double b) { return std::remainder(a - b, 2 * std::numbers::pi); };
    EXPECT_NEAR(g.dx, diff(raw(s.real() + e, s.imag()), raw(s.real() - e, s.imag())) / (2 * e),
                1e-6);
    EXPECT_NEAR(g.dy, diff(raw(s.real(), s.imag() + e), raw(s.real(), s.imag() - e)) / (2 * e),
                1e-6);
    const PhaseCurvature c = locusPhaseCurvature(tf, s.real(), s.imag());
    const PhaseGradient gx = locusPhaseGradient(tf, delay, s.real() + e, s.imag());
    const PhaseGradient gm = locusPhaseGradient(tf, delay, s.real() - e, s.imag());
    EXPECT_NEAR(c.im, (gx.dx - gm.dx) / (2 * e), 1e-5);  // phi_xx
    EXPECT_NEAR(c.re, (gx.dy - gm.dy) / (2 * e), 1e-5);  // phi_xy
    // The locus gain closes the loop without the delay's magnitude.
    EXPECT_NEAR(locusGain(tf, s.real(), s.imag()) * std::abs(directG(tf, s)), 1.0, 1e-9);
  }
}

// ---------------------------------------------------------------- traced loci

TEST_F(RootLocusTest, TwoPolesMeetAtTheBreakawayAndLeaveVertically) {
  const TransferFunction tf = makeTf({0.0, -2.0});
  const RootLocusSummary s = locus(tf);
  EXPECT_EQ(s.poleStarts, 2);
  EXPECT_EQ(s.borderStarts, 0);
  EXPECT_EQ(s.breakaways, 2);
  EXPECT_TRUE(s.drawn);
  EXPECT_EQ(hostRecord().lines.front(), "Drawing plot number 1");
  ASSERT_EQ(branches.size(), 2u);
  expectOnLocus(tf);
  for (int k = 0; k < 2; ++k) {
    const Branch& b = branches[static_cast<std::size_t>(k)];
    EXPECT_EQ(b.number, k + 1);
    ASSERT_FALSE(b.rows.empty());
    EXPECT_TRUE(b.rows[0].pole);
    EXPECT_DOUBLE_EQ(b.rows[0].x, k == 0 ? 0.0 : -2.0);
    const auto pts = pointsOf(b);
    ASSERT_GT(pts.size(), 3u);
    // Leaves the pole along the real axis: to the left from 0 (angle -pi), right from -2.
    EXPECT_NEAR(pts[0].y, 0.0, 1e-6);
    EXPECT_EQ(pts[0].x < b.rows[0].x, k == 0);
    // The breakaway point at -1, listed right after the message.
    std::size_t at = 0;
    while (at < b.rows.size() && b.rows[at].kind != Row::Breakaway) ++at;
    ASSERT_LT(at + 1, b.rows.size());
    EXPECT_NEAR(b.rows[at + 1].x, -1.0, 1e-4);
    EXPECT_NEAR(b.rows[at + 1].y, 0.0, 1e-4);
    EXPECT_NEAR(b.rows[at + 1].gain, 1.0, 1e-3);  // K = 1 puts both roots at -1
    // Then up the line Re = -1 (branch 2) or down it (branch 1) until past the border.
    for (std::size_t i = at + 2; i < b.rows.size(); ++i) {
      EXPECT_NEAR(b.rows[i].x, -1.0, 1e-3);
      EXPECT_EQ(b.rows[i].y > 0.0, k == 1);
    }
    EXPECT_GT(std::fabs(b.rows.back().y), 1.0);
  }
}

// The host's key names every branch in tracing order, and each branch's drawing is marked
// with its number: a border start and two pole starts give three branches.
TEST_F(RootLocusTest, EveryBranchIsNamedForTheHostsKey) {
  RootLocusOptions o = listed();
  o.realMin = -4.0f;
  o.realMax = 1.0f;
  o.imagMin = -3.0f;
  o.imagMax = 3.0f;
  const RootLocusSummary s = locus(makeTf({0.0, -2.0}, {cd(-3.0, 0.0)}), o);
  const int n = s.poleStarts + s.borderStarts;
  ASSERT_GE(n, 2);
  std::vector<std::string> names;
  std::vector<int> marks;
  std::size_t firstCurve = sink.calls.size(), lastName = 0;
  for (std::size_t i = 0; i < sink.calls.size(); ++i) {
    const Call& c = sink.calls[i];
    if (c.op == kPlotKeyName) {
      const auto k = static_cast<std::size_t>(c.x);
      ASSERT_GE(k, 1u);
      if (names.size() < k) names.resize(k);
      names[k - 1].push_back(static_cast<char>(c.code));
      lastName = i;
    }
    if (c.op == kPlotKeyCurve) marks.push_back(c.code);
    if (c.op == kPlotCurve) firstCurve = std::min(firstCurve, i);
  }
  std::vector<std::string> expectedNames;
  std::vector<int> expectedMarks;
  for (int k = 1; k <= n; ++k) {
    expectedNames.push_back("Branch " + std::to_string(k));
    expectedMarks.push_back(k);
    expectedMarks.push_back(0);
  }
  EXPECT_EQ(names, expectedNames);
  EXPECT_EQ(marks, expectedMarks);
  EXPECT_LT(lastName, firstCurve) << "the key comes before the first branch";
}

TEST_F(RootLocusTest, SingleRealPoleRunsToTheLeftBorder) {
  const TransferFunction tf = makeTf({-1.0});
  const RootLocusSummary s = locus(tf);
  EXPECT_EQ(s.poleStarts, 1);
  ASSERT_EQ(branches.size(), 1u);
  expectOnLocus(tf);
  const auto pts = pointsOf(branches[0]);
  ASSERT_FALSE(pts.empty());
  double last = -1.0;
  for (const Row& r : pts) {
    EXPECT_NEAR(r.y, 0.0, 1e-6);
    EXPECT_LT(r.x, last);
    EXPECT_NEAR(r.gain, -1.0 - r.x, 1e-4 * (1 - r.x));  // s = -1 - K
    last = r.x;
  }
  EXPECT_LT(pts.back().x, -2.0);  // the rectangle is -2..0
}

TEST_F(RootLocusTest, DoublePoleStartsTwoBranchesHalfATurnApart) {
  const TransferFunction tf = makeTf({0.0, 0.0});
  const RootLocusSummary s = locus(tf);
  EXPECT_EQ(s.poleStarts, 2);
  ASSERT_EQ(branches.size(), 2u);
  expectOnLocus(tf);
  const auto up = pointsOf(branches[0]);
  const auto down = pointsOf(branches[1]);
  ASSERT_FALSE(up.empty());
  ASSERT_FALSE(down.empty());
  EXPECT_NEAR(up[0].x, 0.0, 1e-6);
  EXPECT_GT(up[0].y, 0.0);
  EXPECT_NEAR(down[0].x, 0.0, 1e-6);
  EXPECT_LT(down[0].y, 0.0);
}

TEST_F(RootLocusTest, TriplePoleGivesThreeStartsATurnApart) {
  const TransferFunction tf = makeTf({-1.0, -1.0, -1.0});
  const RootLocusSummary s = locus(tf);
  EXPECT_EQ(s.poleStarts, 3);
  ASSERT_EQ(branches.size(), 3u);
  expectOnLocus(tf);
  std::vector<double> angles;
  for (const Branch& b : branches) {
    const auto pts = pointsOf(b);
    ASSERT_FALSE(pts.empty());
    angles.push_back(std::atan2(pts[0].y, pts[0].x + 1.0));
  }
  // (2 pi j - pi) / 3: pi/3, pi, -pi/3.
  EXPECT_NEAR(angles[0], std::numbers::pi / 3, 0.05);
  EXPECT_NEAR(std::fabs(angles[1]), std::numbers::pi, 0.05);
  EXPECT_NEAR(angles[2], -std::numbers::pi / 3, 0.05);
}

TEST_F(RootLocusTest, FixedStepLengthsBoundEveryStep) {
  exec->sys().setReal(SSXFPL, 0.2f);
  exec->sys().setReal(SSNFPL, 0.01f);
  const TransferFunction tf = makeTf({-1.0});
  locus(tf);
  ASSERT_EQ(branches.size(), 1u);
  const auto pts = pointsOf(branches[0]);
  ASSERT_GT(pts.size(), 4u);
  // From 0.01, doubling on the straight branch up to 0.2: 0.01 0.02 0.04 0.08 0.16 0.2.
  const double expected[] = {0.01, 0.02, 0.04, 0.08, 0.16, 0.2, 0.2};
  for (std::size_t i = 0; i < std::min<std::size_t>(pts.size(), 7); ++i) {
    EXPECT_NEAR(pts[i].step, expected[i], 1e-6) << i;
  }
  EXPECT_NEAR(pts[0].x, -1.01, 1e-6);
}

TEST_F(RootLocusTest, BranchEndsAtAZero) {
  // G = (s + 1) / (s (s + 2)): the branch from 0 runs into the zero at -1, the one from -2
  // to the left border.
  const TransferFunction tf = makeTf({0.0, -2.0}, {-1.0});
  locus(tf);
  ASSERT_EQ(branches.size(), 2u);
  expectOnLocus(tf);
  ASSERT_FALSE(branches[0].rows.empty());
  EXPECT_EQ(branches[0].rows.back().kind, Row::Zero);
  EXPECT_DOUBLE_EQ(branches[0].rows.back().x, -1.0);
  EXPECT_NE(branches[1].rows.back().kind, Row::Zero);
  EXPECT_LT(branches[1].rows.back().x, -2.0);
}

TEST_F(RootLocusTest, BorderStartsWhereBranchesEnter) {
  // A rectangle left of both poles: the two branches come in through its right side (the
  // real axis, from 0) and leave up and down after the breakaway at -1.
  const TransferFunction tf = makeTf({0.0, -2.0});
  RootLocusOptions o = listed();
  o.realMin = -1.8f;
  o.realMax = -0.5f;
  o.imagMin = -1.0f;
  o.imagMax = 1.0f;
  const RootLocusSummary s = locus(tf, o);
  EXPECT_EQ(s.poleStarts, 0);
  EXPECT_GE(s.borderStarts, 1);
  ASSERT_EQ(branches.size(), static_cast<std::size_t>(s.borderStarts));
  expectOnLocus(tf);
  for (const Branch& b : branches) {
    EXPECT_FALSE(b.rows[0].pole);
    // A start's listed gain closes the loop there too.
    EXPECT_NEAR(b.rows[0].gain * std::abs(directG(tf, cd(b.rows[0].x, b.rows[0].y))), 1.0, 1e-3);
  }
}

TEST_F(RootLocusTest, CancelledPairsAreListedAndDropped) {
  const TransferFunction tf = makeTf({-1.0, -3.0}, {-1.0000001});
  const RootLocusSummary s = locus(tf);
  EXPECT_EQ(s.cancelled, 1);
  const auto& lines = hostRecord().lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Cancelled poles and zeros");
  EXPECT_EQ(lines[1], "               POLE                       ZERO");
  EXPECT_EQ(lines[2].substr(0, 5), "    1");
  EXPECT_NEAR(std::stod(lines[2].substr(5, 12)), -1.0, 1e-6);
  EXPECT_NEAR(std::stod(lines[2].substr(32, 12)), -1.0, 1e-6);
  EXPECT_EQ(lines[3], "Drawing plot number 1");
  ASSERT_EQ(branches.size(), 1u);
  expectOnLocus(makeTf({-3.0}));
}

TEST_F(RootLocusTest, DelayBendsTheBranchesAndGainsIgnoreItsMagnitude) {
  const TransferFunction tf = makeTf({-1.0, -2.0});
  RootLocusOptions o = listed();
  o.delay = 0.2f;
  locus(tf, o);
  ASSERT_GE(branches.size(), 2u);
  expectOnLocus(tf, 0.2);
  // The phase condition bends the branches off the line Re = -1.5.
  bool bent = false;
  for (const Branch& b : branches) {
    for (const Row& r : pointsOf(b))
      bent = bent || (std::fabs(r.y) > 0.5 && std::fabs(r.x + 1.5) > 0.05);
  }
  EXPECT_TRUE(bent);
  std::string chars;
  for (const Call& c : sink.calls) {
    if (c.op == kPlotCharacter) chars += static_cast<char>(c.code);
  }
  EXPECT_NE(chars.find("Delay  0.20000"), std::string::npos);
}

// The tracing worked out in the test from the documented method, with the phase, its
// gradient and second derivatives taken from complex arithmetic: prediction along the
// direction, a corrector turn of at most 45 degrees, acceptance once the curve passes within
// delta, h/4 on a bad turn or alignment, doubling on a straight run, and Newton's method at
// a reversal.
struct ReferenceTracer {
  TransferFunction tf;
  double tau = 0.0;
  double reLo = 0.0, reHi = 0.0, imLo = 0.0, imHi = 0.0;
  double hMin = 0.0, hMax = 0.0, rho = 0.0, epf = 0.01;
  int iterations = 50;

  double phi(cd s) const {
    const double a = std::arg(directG(tf, s) * std::exp(-s * tau)) + std::numbers::pi;
    double r = std::fmod(a + std::numbers::pi, 2 * std::numbers::pi);
    if (r < 0) r += 2 * std::numbers::pi;
    return r - std::numbers::pi;
  }
  cd dlog(cd s) const {  // F' of log(G e^-s tau): phi_x = im, phi_y = re
    cd f = -tau;
    for (int i = 0; i < tf.zeros(); ++i) f += 1.0 / (s - cd(tf.zeroRe[i], tf.zeroIm[i]));
    for (int i = 0; i < tf.poles(); ++i) f -= 1.0 / (s - cd(tf.poleRe[i], tf.poleIm[i]));
    return f;
  }
  cd d2log(cd s) const {
    cd f = 0.0;
    for (int i = 0; i < tf.zeros(); ++i) f -= 1.0 / std::pow(s - cd(tf.zeroRe[i], tf.zeroIm[i]), 2);
    for (int i = 0; i < tf.poles(); ++i) f += 1.0 / std::pow(s - cd(tf.poleRe[i], tf.poleIm[i]), 2);
    return f;
  }
  static double dot(cd a, cd b) { return a.real() * b.real() + a.imag() * b.imag(); }
  cd gradient(cd s) const {
    const cd f = dlog(s);
    return {f.imag(), f.real()};
  }

  // The points after the start (x, y, step used), up to the one outside the rectangle.
  std::vector<std::array<double, 3>> trace(cd p, double angle) const {
    std::vector<std::array<double, 3>> out;
    cd d = std::polar(1.0, angle);
    double h = hMin;
    bool handling = false;
    while (out.size() < 5000) {
      // One step.
      cd t, dir = d;
      bool settled = false;
      bool near = false;  // a pole or zero within h/2 of a trial point
      cd g;
      for (int trial = 0; trial < 10 && !settled && !near; ++trial) {
        t = p + h * dir;
        for (int i = 0; i < tf.zeros(); ++i) {
          near = near || std::abs(t - cd(tf.zeroRe[i], tf.zeroIm[i])) <= h / 2;
        }
        for (int i = 0; i < tf.poles(); ++i) {
          near = near || std::abs(t - cd(tf.poleRe[i], tf.poleIm[i])) <= h / 2;
        }
        if (near) break;
        const double f = phi(t);
        g = gradient(t);
        const cd n = dir * cd(0, 1);
        const double tt = std::clamp(-f / (h * dot(g, n)), -1.0, 1.0);
        dir = (dir + tt * n) / std::sqrt(1 + tt * tt);
        if (std::fabs(f) > epf) continue;
        const cd m = dir * cd(0, 1);
        const double delta = std::min(0.01 * h, rho);
        settled = f * phi(t + delta * m) <= 0 || f * phi(t - delta * m) <= 0;
      }
      if (near) {
        // Shorter steps until h_min; there the branch ends (at the zero, or by the pole).
        if (h == hMin) return out;
        h = std::max(h / 4, hMin);
        continue;
      }
      const double a = (g.real() * dir.imag() - g.imag() * dir.real()) / std::abs(g);
      const double used = h;
      if (a <= 0) {
        handling = true;
        if (h != hMin) {
          h = std::max(h / 4, hMin);
          continue;
        }
        cd b = p;
        for (int i = 0;; ++i) {
          if (std::norm(dlog(b)) < rho * rho * std::norm(d2log(b))) break;
          if (i >= iterations) return out;
          b -= dlog(b) / d2log(b);
        }
        p = b;
        handling = false;
        // The departure judged h out, then up to three times a quarter as far, the point
        // refined first until Newton's correction is below a hundredth of that distance.
        bool found = false;
        double probe = h;
        for (int look = 0; !found; ++look) {
          // First the way out where two branches meet: w^2 F'' negative real.
          const cd f2 = d2log(p);
          for (int k = f2 != 0.0 && tf.poles() > 1 ? 1 : 2; k <= tf.poles() && !found; ++k) {
            cd c = d * std::polar(1.0, std::numbers::pi / k);
            if (k == 1) {
              c = std::sqrt(-std::conj(f2) / std::abs(f2));
              if (dot(c, d * cd(0, 1)) < 0) c = -c;
            }
            const cd gg = gradient(p + probe * c);
            if (std::fabs(dot(gg, c)) < 0.1 * std::abs(gg)) {
              d = c;
              found = true;
            }
          }
          if (found || look == 3) break;
          probe /= 4;
          for (int i = 0;; ++i) {
            if (std::norm(dlog(p)) < std::pow(0.01 * probe, 2) * std::norm(d2log(p))) break;
            if (i >= iterations) return out;
            p -= dlog(p) / d2log(p);
          }
        }
        if (!found) return out;
      } else {
        const double c = dot(d, dir);
        if (h != hMin && (c < 0.98 || a < 0.92 || !settled)) {
          h = std::max(h / 4, hMin);
          if (!settled && h == hMin) return out;
          continue;
        }
        p = t;
        d = dir;
        if (a < 0.98) {
          h = std::max(h / 4, hMin);
        } else if (!handling && c > 0.998) {
          h = std::min(2 * h, hMax);
        }
      }
      out.push_back({p.real(), p.imag(), used});
      if (p.real() < reLo || p.real() > reHi || p.imag() < imLo || p.imag() > imHi) return out;
    }
    return out;
  }
};

TEST_F(RootLocusTest, TracingFollowsTheDocumentedSteps) {
  struct Case {
    const char* what;
    TransferFunction tf;
    double tau;
    float longest = 0.0f;          // SSXFPL, 0 for the rectangle's
    float phaseTolerance = 0.01f;  // EPFFPL
    float proximity = 0.0f;        // EPDFPL, 0 for a tenth of the shortest step
    float shortest = 0.0f;         // SSNFPL, 0 for the longest's 0.004
  };
  const std::vector<Case> cases = {
      {"two poles: breakaway", makeTf({0.0, -2.0}), 0.0},
      {"complex pair, real pole and zero: curved branches",
       makeTf({{-1.0, 1.5}, {-1.0, -1.5}, -4.0}, {-2.5}), 0.0},
      {"three real poles", makeTf({-0.5, -1.5, -6.0}, {}, 2.0f, 1.0f), 0.0},
      {"a delay", makeTf({-1.0, -2.0}), 0.2},
      {"circle round a zero, long steps", makeTf({{-1.0, 1.0}, {-1.0, -1.0}}, {-2.0}), 0.0, 0.8},
      {"tight bend by a zero, long steps", makeTf({{-0.2, 1.0}, {-0.2, -1.0}, -3.0}, {-0.5}), 0.0,
       1.0},
      {"four poles, long steps", makeTf({{-1.0, 0.5}, {-1.0, -0.5}, -0.2, -3.0}, {}, 1.0f, 0.0f),
       0.0, 1.5},
      {"delay and long steps", makeTf({{-0.5, 1.0}, {-0.5, -1.0}}, {-1.0}), 0.3, 0.9},
      {"break-away and break-in between two zeros", makeTf({0.0, -1.0}, {-3.0, -4.0}), 0.0},
      {"small circle, very long steps", makeTf({{-1.8, 0.3}, {-1.8, -0.3}}, {-2.0}), 0.0, 1.5},
      {"small circle, tight phase tolerance", makeTf({{-1.8, 0.3}, {-1.8, -0.3}}, {-2.0}), 0.0, 0.7,
       1.0e-4f, 0.05f},
      {"two zeros, very long steps",
       makeTf({{-0.5, 2.0}, {-0.5, -2.0}, -1.0}, {{-1.5, 0.5}, {-1.5, -0.5}}), 0.0, 2.0},
      // The circle through the breakaway at -0.536 (radius 3.46) bends by more than the
      // angle test allows within h_min = 0.38: the way out is found a quarter as far out.
      {"breakaway onto a circle tighter than the shortest step", makeTf({0.0, -1.0}, {-4.0}), 0.0,
       1.0, 0.01f, 0.0f, 0.38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RootLocusOptions o = listed();
    o.delay = static_cast<float>(c.tau);
    o.realMin = -6.0f;
    o.realMax = 2.0f;
    o.imagMin = -4.0f;
    o.imagMax = 4.0f;
    exec->sys().setReal(SSXFPL, c.longest);
    exec->sys().setReal(EPFFPL, c.phaseTolerance);
    exec->sys().setReal(EPDFPL, c.proximity);
    exec->sys().setReal(SSNFPL, c.shortest);
    locus(c.tf, o);
    ReferenceTracer ref{c.tf, c.tau, -6.0, 2.0, -4.0, 4.0};
    ref.hMax = c.longest != 0.0f ? c.longest : 0.05 * std::hypot(8.0, 8.0);
    ref.hMin = c.shortest != 0.0f ? static_cast<double>(c.shortest) : 0.004 * ref.hMax;
    ref.rho = c.proximity != 0.0f ? c.proximity : 0.1 * ref.hMin;
    ref.epf = c.phaseTolerance;
    int compared = 0;
    for (const Branch& b : branches) {
      if (!b.rows[0].pole) continue;
      // The start angle from the documented departure rule, single poles only here.
      const cd p0(b.rows[0].x, b.rows[0].y);
      double a = c.tf.sign * std::numbers::pi - c.tau * p0.imag();
      for (int j = 0; j < c.tf.poles(); ++j) {
        const cd q(c.tf.poleRe[j], c.tf.poleIm[j]);
        if (std::abs(q - p0) > 1e-9) a -= std::arg(p0 - q);
      }
      for (int j = 0; j < c.tf.zeros(); ++j) a += std::arg(p0 - cd(c.tf.zeroRe[j], c.tf.zeroIm[j]));
      const double theta = std::fmod(std::fmod(a, 2 * std::numbers::pi) + 2 * std::numbers::pi,
                                     2 * std::numbers::pi);
      // A single pole's one start: (2 pi + theta - pi) / 1 + pi reduced, i.e. A - pi.
      const auto expected = ref.trace(p0, theta - std::numbers::pi);
      const auto got = pointsOf(b);
      ASSERT_EQ(got.size(), expected.size()) << "branch " << b.number;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_NEAR(got[i].x, e[0], 2e-5 * (1 + std::fabs(e[0]))) << b.number << "/" << i;
        EXPECT_NEAR(got[i].y, e[1], 2e-5 * (1 + std::fabs(e[1]))) << b.number << "/" << i;
        EXPECT_NEAR(got[i].step / e[2], 1.0, 1e-3) << b.number << "/" << i;
      }
      ++compared;
    }
    EXPECT_GE(compared, 2);
    // Every branch found its way on from a breakaway point.
    EXPECT_FALSE(listed("Can-t find breakaway angle"));
  }
}

TEST_F(RootLocusTest, BranchEndingMessages) {
  auto noted = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& l : hostRecord().lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  };
  {
    SCOPED_TRACE("NITRMX 0: Newton may not move from the point before the reversal");
    RootLocusOptions o = listed();
    o.iterationLimit = 0;
    const RootLocusSummary s = locus(makeTf({0.0, -2.0}), o);
    EXPECT_EQ(s.breakaways, 0);
    EXPECT_EQ(noted("Stuck at breakaway point "), 2);
    EXPECT_FALSE(listed("Breakaway point found"));
  }
  {
    SCOPED_TRACE(
        "one pole behind a delay: a breakaway at -1 - 1/delay and no second pole to turn by");
    RootLocusOptions o = listed();
    o.delay = 1.0f;
    o.realMin = -4.0f;
    o.realMax = 1.0f;
    o.imagMin = -2.0f;
    o.imagMax = 2.0f;
    const RootLocusSummary s = locus(makeTf({-1.0}), o);
    // The pole's branch and the one that the delay brings in from the left border along the
    // real axis meet there; neither finds a way on.
    EXPECT_EQ(s.borderStarts, 1);
    EXPECT_EQ(s.poleStarts, 1);
    EXPECT_EQ(s.breakaways, 2);
    EXPECT_EQ(noted("Can-t find breakaway angle"), 2);
    ASSERT_EQ(branches.size(), 2u);
    for (const Branch& b : branches) {
      const auto pts = pointsOf(b);
      ASSERT_FALSE(pts.empty());
      // The last point stored is the one before the reversal, within h_min of -2.
      EXPECT_NEAR(pts.back().x, -2.0, 2e-3);
      EXPECT_NEAR(pts.back().y, 0.0, 1e-4);
    }
    EXPECT_TRUE(listed("Breakaway point found"));
    expectOnLocus(makeTf({-1.0}), 1.0);
  }
  {
    SCOPED_TRACE("a phase tolerance no step can meet");
    exec->sys().setReal(EPFFPL, 1.0e-30f);
    locus(makeTf({{-1.0, 1.3}, {-1.0, -1.3}, -3.7}, {-0.35}));
    // The complex pair's branches stick; the real axis has a phase of exactly 0.
    EXPECT_EQ(noted("Stuck in middle of step at "), 2);
    ASSERT_EQ(branches.size(), 3u);
    // One step at h_min is accepted whatever; the doubled one sticks and ends the branch.
    EXPECT_EQ(pointsOf(branches[0]).size(), 1u);
    exec->sys().setReal(EPFFPL, 0.01f);
  }
  {
    SCOPED_TRACE("a branch that runs into the next pole");
    exec->sys().setReal(SSNFPL, 0.002f);
    exec->sys().setReal(SSXFPL, 0.1f);
    RootLocusOptions o = listed();
    o.realMin = o.imagMin = -1.0f;
    o.realMax = o.imagMax = 1.0f;
    locus(makeTf({0.0, -0.003}), o);
    EXPECT_EQ(noted("Too close to pole at "), 2);
    const std::string first = [&] {
      for (const std::string& l : hostRecord().lines) {
        if (l.rfind("Too close to pole at ", 0) == 0) return l;
      }
      return std::string();
    }();
    // The trial point h_min = 0.002 left of 0: within h/2 of the pole at -0.003.
    ASSERT_GE(first.size(), 21u + 12u);
    EXPECT_NEAR(std::stod(first.substr(21, 12)), -0.002, 1e-6);
  }
  {
    SCOPED_TRACE("steps so short that the branch would need more points than it may have");
    // 1e-4 at most across a rectangle 4 wide: some 40 000 steps to the border.
    exec->sys().setReal(SSNFPL, 1.0e-5f);
    exec->sys().setReal(SSXFPL, 1.0e-4f);
    RootLocusOptions o;
    o.realMin = -4.0f;
    o.realMax = 0.0f;
    o.imagMin = -1.0f;
    o.imagMax = 1.0f;
    locus(makeTf({-0.5}), o);
    EXPECT_EQ(noted("Branch stopped after 20000 points"), 1);
    exec->sys().setReal(SSNFPL, 0.0f);
    exec->sys().setReal(SSXFPL, 0.0f);
  }
}

TEST_F(RootLocusTest, RandomSystemsStayOnTheLocus) {
  // Fixed "random" systems: complex pairs, real poles and zeros, both signs of gain.
  struct Case {
    TransferFunction tf;
  };
  const std::vector<TransferFunction> cases = {
      makeTf({{-1.0, 1.5}, {-1.0, -1.5}, -4.0}, {-2.5}),
      makeTf({{-0.3, 2.0}, {-0.3, -2.0}, -1.0, -5.0}, {{-1.5, 1.0}, {-1.5, -1.0}}, 3.0f),
      makeTf({-0.5, -1.5, -6.0}, {}, 2.0f, 1.0f),
      makeTf({-1.0, -3.0}, {}, 1.0f, 0.0f, -1),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    locus(cases[i]);
    EXPECT_FALSE(branches.empty());
    expectOnLocus(cases[i]);
  }
}

TEST_F(RootLocusTest, EmptyRectanglesAndNegativeStepLengthsAreRefusedWithoutAPlot) {
  const char* const rectangle = "Root locus needs REALMN below REALMX and IMAGMN below IMAGMX";
  const char* const steps =
      "Root locus step lengths SSXFPL, SSNFPL and EPDFPL must not be negative";
  const struct {
    const char* what;
    float realMin, realMax, imagMin, imagMax;
    int variable;  // a step length set to -0.01, or -1 for none
    const char* said;
  } cases[] = {
      {"no width", 1.0f, 1.0f, -1.0f, 1.0f, -1, rectangle},
      {"no height", -2.0f, 0.0f, 0.5f, 0.5f, -1, rectangle},
      {"turned round", 0.0f, -2.0f, -1.0f, 1.0f, -1, rectangle},
      {"longest step", -2.0f, 0.0f, -1.0f, 1.0f, SSXFPL, steps},
      {"shortest step", -2.0f, 0.0f, -1.0f, 1.0f, SSNFPL, steps},
      {"cancellation distance", -2.0f, 0.0f, -1.0f, 1.0f, EPDFPL, steps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RootLocusOptions o;
    o.realMin = c.realMin;
    o.realMax = c.realMax;
    o.imagMin = c.imagMin;
    o.imagMax = c.imagMax;
    for (const int v : {SSXFPL, SSNFPL, EPDFPL})
      exec->sys().setReal(v, v == c.variable ? -0.01f : 0.0f);
    exec->messages().setErrorFlag(false);
    const RootLocusSummary s = locus(makeTf({-1.0}), o);
    EXPECT_FALSE(s.drawn);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(exec->messages().errorFlag());
    EXPECT_TRUE(listed(c.said));
  }
}

TEST_F(RootLocusTest, InterruptEndsTheActionWithThePlotClosed) {
  exec->interruptWord = 1;
  const RootLocusSummary s = locus(makeTf({0.0, -2.0}));
  ASSERT_EQ(branches.size(), 1u);  // the first branch is opened, then the action ends
  EXPECT_TRUE(pointsOf(branches[0]).empty());
  EXPECT_EQ(s.points, 1);
  ASSERT_FALSE(sink.calls.empty());
  EXPECT_EQ(sink.calls.back().op, kPlotEnd);
}

TEST_F(RootLocusTest, HostInterruptDuringTheListingEndsTheAction) {
  hostRecord().eatMessages = 0;
  hostRecord().stopFromEat = 12;
  const RootLocusSummary s = locus(makeTf({0.0, -2.0}));
  hostRecord().stopFromEat = 0;
  ASSERT_EQ(branches.size(), 1u);  // the second branch never starts
  EXPECT_LT(s.points, 12);
  ASSERT_FALSE(sink.calls.empty());
  EXPECT_EQ(sink.calls.back().op, kPlotEnd);
}

TEST_F(RootLocusTest, TracedPointsAreReleasedAfterEachBranch) {
  const std::int32_t before = exec->tables().used(kLogZone);
  const std::int32_t plotBefore = exec->tables().used(kPlotZone);
  locus(makeTf({0.0, -2.0}), RootLocusOptions{});
  EXPECT_EQ(exec->tables().used(kLogZone), before);
  EXPECT_EQ(exec->tables().used(kPlotZone), plotBefore);
  EXPECT_TRUE(branches.empty());  // no listing without LIST
}

}  // namespace

}  // namespace torv::testing
