// root_locus_closed_loop_test.cpp - the drawn root loci against the closed loop itself. For
// gains taken along every branch the closed-loop poles are the eigenvalues of
// A - K b c / (1 + K d), computed here with LAPACK dgeev from the linear model: every drawn
// point lies by a closed-loop pole of its own gain, and every closed-loop pole inside the
// rectangle lies on a drawn branch. A branch that skips a breakaway point, starts off the
// locus or is missing fails one of the two, though its points may satisfy the phase and
// gain conditions. On the generator-rectifier model (VCOM to VDC1), the spring at two scales
// 10^4 apart and seeded random systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_fixture.h"
#include "analysis/lapack_reference.h"
#include "analysis/locus_listing.h"
#include "analysis/root_locus.h"
#include "analysis/transfer_analysis.h"
#include "exec/executive.h"
#include "model/genrect_model.h"
#include "plot/plot.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

using cd = std::complex<double>;

class NullSink final : public PlotSink {
 public:
  int primitive(float, float, int, int) override { return 0; }
};

// x' = A x + b u, y = c x + d u; A column by column.
struct Plant {
  int n = 0;
  std::vector<double> a, b, c;
  double d = 0.0;
};

std::vector<cd> closedLoopPoles(const Plant& p, double k) {
  std::vector<double> m = p.a;
  const double f = k / (1.0 + k * p.d);
  for (int j = 0; j < p.n; ++j) {
    for (int i = 0; i < p.n; ++i) {
      m[static_cast<std::size_t>(j * p.n + i)] -=
          f * p.b[static_cast<std::size_t>(i)] * p.c[static_cast<std::size_t>(j)];
    }
  }
  int info = 0;
  std::vector<cd> poles = lapackEigenvalues(p.n, m, &info);
  EXPECT_EQ(info, 0);
  return poles;
}

double segmentDistance(cd e, cd a, cd b) {
  const cd ab = b - a;
  const double len2 = std::norm(ab);
  const double t = len2 > 0.0 ? std::clamp((std::conj(ab) * (e - a)).real() / len2, 0.0, 1.0) : 0.0;
  return std::abs(e - (a + t * ab));
}

// The pairs of the "Cancelled poles and zeros" listing: pole and zero.
std::vector<std::pair<cd, cd>> cancelledPairs(const std::vector<std::string>& lines) {
  std::vector<std::pair<cd, cd>> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "Cancelled poles and zeros") continue;
    // Number (5 characters), the pole's parts (12, 15), the zero's (12, 12).
    for (std::size_t j = i + 2; j < lines.size() && lines[j].size() > 44; ++j) {
      const std::string& l = lines[j];
      if (l.find_first_not_of(" 0123456789.+-E") != std::string::npos) break;
      out.push_back({{std::stod(l.substr(5, 12)), std::stod(l.substr(17, 15))},
                     {std::stod(l.substr(32, 12)), std::stod(l.substr(44))}});
    }
  }
  return out;
}

struct Outcome {
  int pointsChecked = 0;
  int polesChecked = 0;
};

// Both checks on one traced locus (the listing read back) of the plant.
Outcome checkAgainstClosedLoop(const Plant& plant, const RootLocusSummary& s,
                               const std::vector<std::string>& lines) {
  const std::vector<LocusBranch> branches = parseLocusListing(lines);
  const std::vector<std::pair<cd, cd>> cancelled = cancelledPairs(lines);
  const double reLo = s.reLo, reHi = s.reHi, imLo = s.imLo, imHi = s.imHi;
  const double diagonal = std::hypot(reHi - reLo, imHi - imLo);
  const double hMin = 0.004 * 0.05 * diagonal;
  // The points lie within the phase tolerance of the curve, and so by a closed-loop pole of
  // their gain. Between them, the chord of points h_max = diagonal / 20 apart strays from the
  // curve by up to h_max (turn + misalignment) / 8, with the turn of acos 0.98 = 0.2 and the
  // misalignment of acos 0.92 = 0.4 that the step control accepts.
  const double tolerance = 1.0e-3 * diagonal;
  const double chordTolerance = 0.05 * diagonal * (0.2 + 0.4) / 8.0;
  Outcome out;
  std::vector<std::vector<cd>> curves;
  std::vector<double> gains;
  for (const LocusBranch& b : branches) {
    std::vector<cd> curve;
    for (const LocusRow& r : b.rows) {
      if (r.kind == LocusRow::Breakaway) continue;
      const cd at(r.x, r.y);
      curve.push_back(at);
      if (r.kind == LocusRow::Zero) continue;
      const double k = r.pole ? 0.0 : r.gain;
      if (k > 0.0) gains.push_back(k);
      double nearest = std::numeric_limits<double>::infinity();
      for (const cd& e : closedLoopPoles(plant, k)) nearest = std::min(nearest, std::abs(e - at));
      EXPECT_LE(nearest, tolerance) << "branch " << b.number << " point " << r.x << " " << r.y
                                    << " gain " << k << ": no closed-loop pole of that gain";
      ++out.pointsChecked;
    }
    curves.push_back(curve);
  }
  // Gains along the branches, and a logarithmic grid over their range between them.
  if (!gains.empty()) {
    const auto [lo, hi] = std::minmax_element(gains.begin(), gains.end());
    const double l = std::log(*lo), h = std::log(*hi);
    for (int i = 0; i <= 60; ++i) gains.push_back(std::exp(l + (h - l) * i / 60.0));
  }
  const double band = 3.0 * hMin;  // starts lie h_min in from the border
  for (const double k : gains) {
    for (const cd& e : closedLoopPoles(plant, k)) {
      if (e.real() < reLo + band || e.real() > reHi - band || e.imag() < imLo + band ||
          e.imag() > imHi - band) {
        continue;
      }
      // A cancelled pair keeps its closed-loop pole between its pole and its zero.
      bool byPair = false;
      for (const auto& [pole, zero] : cancelled) {
        byPair = byPair ||
                 std::abs(e - pole) + std::abs(e - zero) <= 3.0 * std::abs(pole - zero) + tolerance;
      }
      if (byPair) continue;
      double nearest = std::numeric_limits<double>::infinity();
      for (const std::vector<cd>& curve : curves) {
        for (std::size_t i = 0; i + 1 < curve.size(); ++i)
          nearest = std::min(nearest, segmentDistance(e, curve[i], curve[i + 1]));
        if (curve.size() == 1) nearest = std::min(nearest, std::abs(e - curve[0]));
      }
      EXPECT_LE(nearest, chordTolerance) << "closed-loop pole " << e.real() << " " << e.imag()
                                         << " of gain " << k << " on no drawn branch";
      ++out.polesChecked;
    }
  }
  return out;
}

struct Rectangle {
  float reLo = kAutomaticRange, reHi = kAutomaticRange;
  float imLo = kAutomaticRange, imHi = kAutomaticRange;
};

// The transfer function from control 1 to observable 1 and its listed root locus, as the
// ROOTLOCUS action makes them.
struct Traced {
  RootLocusSummary summary;
  std::vector<std::string> lines;
};
Traced traceLocus(Executive& exec, const Rectangle& r) {
  hostRecord().lines.clear();
  TransferAnalysis analysis;
  EXPECT_TRUE(transferFunctionAnalysis(exec, 1, 1, false, analysis));
  RootLocusOptions o;
  o.list = true;
  o.realMin = r.reLo;
  o.realMax = r.reHi;
  o.imagMin = r.imLo;
  o.imagMax = r.imHi;
  NullSink sink;
  Traced t;
  t.summary = rootLocus(exec, sink, analysis.tf, o);
  t.lines = hostRecord().lines;
  return t;
}

// ---------------------------------------------------------------- the model

class GenrectClosedLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    resetHostRecord();
    exec_ = std::make_unique<Executive>(makeGenrectModel());
    initForTest(*exec_, "/models/genrect.so");
    for (const std::string line : {"START", "ANALYZE CONTROL VCOM OBSERVE VDC1"}) {
      int status = 0;
      exec_->execSimCommand(line.c_str(), static_cast<int>(line.size()), &status);
    }
    std::vector<double> l;
    ASSERT_TRUE(linearise(*exec_, true, l));
    const int n = 13, rows = 14;
    ASSERT_EQ(l.size(), static_cast<std::size_t>(rows * rows));
    plant_.n = n;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) plant_.a.push_back(l[static_cast<std::size_t>(j * rows + i)]);
      plant_.c.push_back(l[static_cast<std::size_t>(j * rows + n)]);
    }
    for (int i = 0; i < n; ++i) plant_.b.push_back(l[static_cast<std::size_t>(n * rows + i)]);
    plant_.d = l[static_cast<std::size_t>(n * rows + n)];
  }
  static void TearDownTestSuite() { exec_.reset(); }

  static inline std::unique_ptr<Executive> exec_;
  static inline Plant plant_;
};

TEST_F(GenrectClosedLoop, EveryBranchAndEveryClosedLoopPoleAgree) {
  struct Case {
    const char* what;
    Rectangle r;
  };
  const Case cases[] = {
      {"the README's rectangle, imaginary range automatic", {-400.0f, 100.0f}},
      {"the same real range, imaginary -3000..3000", {-400.0f, 100.0f, -3000.0f, 3000.0f}},
      {"round the breakaway of -16.5 and -53.9", {-120.0f, 0.0f, -60.0f, 60.0f}},
      {"everything automatic", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Traced t = traceLocus(*exec_, c.r);
    ASSERT_TRUE(t.summary.drawn);
    // Every branch has its mirror image: so has the rectangle the plot chose.
    if (c.r.imLo == kAutomaticRange) {
      EXPECT_EQ(t.summary.imLo, -t.summary.imHi);
    }
    const Outcome o = checkAgainstClosedLoop(plant_, t.summary, t.lines);
    EXPECT_GT(o.pointsChecked, 20);
    EXPECT_GT(o.polesChecked, 20);
    for (const std::string& l : t.lines) {
      EXPECT_NE(l.rfind("Can-t find breakaway angle", 0), 0u);
      EXPECT_NE(l.rfind("Stuck", 0), 0u) << l;
    }
  }
}

// ---------------------------------------------------------------- linear test models

// A model x' = A x + b U, Y = c x + d U over a state array X(1:n).
class LinearPlantHarness {
 public:
  explicit LinearPlantHarness(const Plant& p) : plant_(p) {
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType, {{1, p.n}}));
    for (const char* name : {"U", "Y"}) shape.reals.push_back(variable(name, kDoubleType));
    h_.make(makeStandardModel(shape));
    double* u = h_.var("U");
    double* y = h_.var("Y");
    h_.derivatives = [this, u, y](Executive& e) {
      const double* x = e.run().states;
      double* dx = e.run().derivatives;
      const int n = plant_.n;
      double out = plant_.d * *u;
      for (int i = 0; i < n; ++i) {
        double v = plant_.b[static_cast<std::size_t>(i)] * *u;
        for (int j = 0; j < n; ++j) v += plant_.a[static_cast<std::size_t>(j * n + i)] * x[j];
        dx[i] = v;
        out += plant_.c[static_cast<std::size_t>(i)] * x[i];
      }
      *y = out;
    };
    h_.command("ANALYZE CONTROL U OBSERVE Y");
  }
  Executive& exec() { return *h_.exec; }

 private:
  Plant plant_;
  AnalysisHarness h_;
};

Plant spring(double k, double c) {
  // M X'' + C X' + K X = F with M = 1, observed X: 1 / (s^2 + C s + K).
  return Plant{2, {0.0, -k, 1.0, -c}, {0.0, 1.0}, {1.0, 0.0}, 0.0};
}

TEST(RootLocusClosedLoop, TheSpringAtTwoScalesTenThousandApart) {
  // Poles -0.2 +- 1.99j and -2000 +- 19900j: the branches run up and down the line through
  // the poles' real part, the upper one entering through the bottom of the rectangle.
  struct Case {
    const char* what;
    double k, c, scale;
  };
  const Case cases[] = {{"K = 4, C = 0.4", 4.0, 0.4, 1.0},
                        {"K = 4E8, C = 4000", 4.0e8, 4000.0, 1.0e4}};
  std::vector<std::vector<LocusBranch>> loci;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinearPlantHarness h(spring(c.k, c.c));
    const float s = static_cast<float>(c.scale);
    const Traced t = traceLocus(h.exec(), {-3.025f * s, 2.0f * s, 2.5f * s, 7.5f * s});
    EXPECT_EQ(t.summary.borderStarts, 1);
    const Outcome o = checkAgainstClosedLoop(spring(c.k, c.c), t.summary, t.lines);
    EXPECT_GT(o.pointsChecked, 5);
    EXPECT_GT(o.polesChecked, 20);
    const std::vector<LocusBranch> branches = parseLocusListing(t.lines);
    ASSERT_EQ(branches.size(), 1u);
    // On the line Re = -C / 2 from where it enters to where it leaves through the top.
    for (const LocusRow& r : branches[0].rows) {
      EXPECT_NEAR(r.x, -0.2 * c.scale, 1.0e-3 * c.scale) << r.y;
    }
    EXPECT_LT(branches[0].rows.front().y, 2.6 * c.scale);
    EXPECT_GT(branches[0].rows.back().y, 7.5 * c.scale);
    loci.push_back(branches);
  }
  // The step lengths and tolerances scale with the rectangle: the larger locus is the smaller
  // one 10^4 times over, with gains 10^8 times as large.
  ASSERT_EQ(loci.size(), 2u);
  const std::vector<LocusRow>& small = loci[0][0].rows;
  const std::vector<LocusRow>& large = loci[1][0].rows;
  ASSERT_EQ(small.size(), large.size());
  for (std::size_t i = 0; i < small.size(); ++i) {
    EXPECT_NEAR(large[i].x / 1.0e4, small[i].x, 1.0e-5) << i;
    EXPECT_NEAR(large[i].y / 1.0e4, small[i].y, 1.0e-5 * small[i].y) << i;
    EXPECT_NEAR(large[i].gain / 1.0e8, small[i].gain, 1.0e-3 * small[i].gain) << i;
  }
}

// Seeded random systems: dense A with its spectrum shifted left, b, c random, sometimes a
// direct term; rectangles round the poles and zeros, sometimes automatic.
TEST(RootLocusClosedLoop, RandomSystems) {
  std::mt19937 random(20270104u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> order(2, 6);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Plant p;
    p.n = order(random);
    const double scale = std::pow(10.0, std::uniform_real_distribution<double>(-2.0, 3.0)(random));
    for (int i = 0; i < p.n * p.n; ++i) p.a.push_back(scale * normal(random));
    for (int i = 0; i < p.n; ++i) {
      p.a[static_cast<std::size_t>(i * p.n + i)] -= 1.5 * scale;
      p.b.push_back(normal(random));
      p.c.push_back(normal(random));
    }
    if (trial % 4 == 3) p.d = std::fabs(normal(random)) * 0.2;
    LinearPlantHarness h(p);
    Rectangle r;
    if (trial % 3 != 0) {
      // Round the open-loop poles, with room for the branches between them.
      double reLo = 0.0, reHi = 0.0, reach = 0.0;
      for (const cd& e : closedLoopPoles(p, 0.0)) {
        reLo = std::min(reLo, e.real());
        reHi = std::max(reHi, e.real());
        reach = std::max(reach, std::fabs(e.imag()));
      }
      const double margin = 0.5 * std::max(reHi - reLo, reach) + 0.1 * scale;
      r = {static_cast<float>(reLo - margin), static_cast<float>(reHi + margin),
           static_cast<float>(-reach - margin), static_cast<float>(reach + margin)};
    }
    const Traced t = traceLocus(h.exec(), r);
    ASSERT_TRUE(t.summary.drawn);
    const Outcome o = checkAgainstClosedLoop(p, t.summary, t.lines);
    EXPECT_GT(o.pointsChecked, 5);
    EXPECT_GT(o.polesChecked, 20);
  }
}

}  // namespace
}  // namespace torv::testing
