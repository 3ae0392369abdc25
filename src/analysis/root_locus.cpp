// root_locus.cpp - the root-locus action: rectangle, cancellation, border scan with the
// event root search, pole starts, and the predictor-corrector tracing of every branch with
// its breakaway handling, step-length control and gain tags.
//
// The phase function is zero on the locus and its gradient is known analytically, so a step
// predicts along the direction, corrects the direction by one Newton step across it and
// accepts the point once the zero level curve passes within a small distance of it.
#include "analysis/root_locus.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/events.h"
#include "exec/executive.h"
#include "plot/device_layer.h"
#include "plot/layout.h"
#include "plot/plot.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr double kGuard = static_cast<double>(1.0e-37f);
constexpr int kTrialPoints = 10;
// Thresholds of the step control, single-precision constants widened.
constexpr double kTurnLimit = static_cast<double>(0.98f);    // cosine of the turn
constexpr double kAlignLimit = static_cast<double>(0.92f);   // alignment with the level curve
constexpr double kShrinkAlign = static_cast<double>(0.98f);  // alignment below: next step shorter
constexpr double kGrowTurn = static_cast<double>(0.998f);    // turn above: next step longer
constexpr double kAngleTest = 0.1;  // breakaway direction: |grad . d'| / |grad| below this
constexpr int kCloserLooks = 3;     // breakaway direction: looks a quarter as far out
// A branch longer than this stops with a message rather than filling the table space.
constexpr int kMaxBranchPoints = 20000;
constexpr int kMaxSearchSteps = 200;  // evaluations of one border root search
constexpr int kPollEvery = 1000;
constexpr int kStartWords = 8;  // x, y, direction angle, gain as doubles in the plot zone
constexpr int kPointWords = 3;  // traced points in zone 11: x, y, gain as reals
constexpr int kPoleSymbol = 4;  // the cross
constexpr int kZeroSymbol = 1;  // the circle

struct Vec {
  double x;
  double y;
};

struct StepResult {
  Vec t;             // the trial point reached
  Vec direction;     // the corrected direction
  double alignment;  // cosine between the direction and the level curve's tangent
  bool reversal;     // alignment <= 0
  bool stuck;        // ten trials without settling
  int zero = -1;     // index of a zero within h/2 (the branch ends there)
  bool nearPole = false;
};

class RootLocus {
 public:
  RootLocus(Executive& exec, PlotSink& sink, TransferFunction& tf, const RootLocusOptions& o)
      : exec_(exec),
        sink_(sink),
        sys_(exec.sys()),
        tables_(exec.tables()),
        messages_(exec.messages()),
        tf_(tf),
        o_(o),
        delay_(static_cast<double>(o.delay)) {}

  RootLocusSummary run() {
    if (!rectangle()) return summary_;
    cancellation();
    startBase_ = tables_.used(kPlotZone);
    borderScan();
    poleStarts();
    frame();
    trace();
    tables_.zoneTruncate(kPlotZone, startBase_);
    return summary_;
  }

 private:
  double phi(double x, double y) const { return locusPhase(tf_, delay_, x, y); }
  PhaseGradient gradient(double x, double y) const { return locusPhaseGradient(tf_, delay_, x, y); }

  // ---- preparation ----

  bool rectangle() {
    const int np = tf_.poles();
    double reMin = 0.0, reMax = 0.0, imMin = 0.0, imMax = 0.0;
    for (int i = 0; i < np; ++i) {
      const double re = tf_.poleRe[static_cast<std::size_t>(i)];
      const double im = tf_.poleIm[static_cast<std::size_t>(i)];
      reMin = i == 0 ? re : std::min(reMin, re);
      reMax = i == 0 ? re : std::max(reMax, re);
      imMin = i == 0 ? im : std::min(imMin, im);
      imMax = i == 0 ? im : std::max(imMax, im);
    }
    // The nice scale alone puts extreme poles on the border (all poles real, or two poles
    // at the ends of a round range), where no start can be made: the ranges get a margin of
    // a quarter of the larger spread first (half the largest magnitude, or 1, when the
    // poles coincide).
    double spread = std::max(reMax - reMin, imMax - imMin);
    if (!(spread > 0.0)) {
      const double size =
          std::max({std::fabs(reMin), std::fabs(reMax), std::fabs(imMin), std::fabs(imMax)});
      spread = size > 0.0 ? 2.0 * size : 4.0;
    }
    const double margin = 0.25 * spread;
    const PlotRange re =
        niceScale(static_cast<float>(reMin - margin), static_cast<float>(reMax + margin));
    // Poles come in conjugate pairs and every branch has its mirror image, so the automatic
    // imaginary range is kept symmetric about the real axis: the nice scale may round the two
    // ends of a symmetric range differently (-24928..24928 becomes -40000..60000), and the
    // shorter side is then widened to the longer.
    const PlotRange imNice =
        niceScale(static_cast<float>(imMin - margin), static_cast<float>(imMax + margin));
    const float imReach = std::max(std::fabs(imNice.lo), std::fabs(imNice.hi));
    const PlotRange im{-imReach, imReach};
    reLo_ = o_.realMin != kAutomaticRange ? o_.realMin : re.lo;
    reHi_ = o_.realMax != kAutomaticRange ? o_.realMax : re.hi;
    imLo_ = o_.imagMin != kAutomaticRange ? o_.imagMin : im.lo;
    imHi_ = o_.imagMax != kAutomaticRange ? o_.imagMax : im.hi;
    if (!(std::isfinite(reLo_) && std::isfinite(reHi_) && std::isfinite(imLo_) &&
          std::isfinite(imHi_) && reHi_ > reLo_ && imHi_ > imLo_)) {
      messages_.error("Root locus needs REALMN below REALMX and IMAGMN below IMAGMX");
      return false;
    }
    summary_.reLo = reLo_;
    summary_.reHi = reHi_;
    summary_.imLo = imLo_;
    summary_.imHi = imHi_;
    const double diagonal =
        std::hypot(static_cast<double>(reHi_) - reLo_, static_cast<double>(imHi_) - imLo_);
    const float ssx = sys_.real(SSXFPL);
    const float ssn = sys_.real(SSNFPL);
    const float epd = sys_.real(EPDFPL);
    hMax_ = ssx != 0.0f ? static_cast<double>(ssx) : 0.05 * diagonal;
    hMin_ = ssn != 0.0f ? static_cast<double>(ssn) : 0.004 * hMax_;
    rho_ = epd != 0.0f ? static_cast<double>(epd) : 0.1 * hMin_;
    tolerance_ = static_cast<double>(sys_.real(EPFFPL));
    if (!(hMin_ > 0.0 && hMax_ > 0.0 && rho_ > 0.0 && std::isfinite(hMax_) &&
          std::isfinite(hMin_) && std::isfinite(rho_))) {
      messages_.error("Root locus step lengths SSXFPL, SSNFPL and EPDFPL must not be negative");
      return false;
    }
    return true;
  }

  void listLine(const std::string& text) { messages_.line(text, o_.display); }

  void cancellation() {
    // The gains come from the whole transfer function: on a wide rectangle half the smallest
    // step cancels pairs far enough apart to change |G| by tens of per cent near them.
    full_ = tf_;
    const int m = cancelPolesAndZeros(0.5 * hMin_, tf_);
    summary_.cancelled = m;
    const int np = tf_.poles();
    const int nz = tf_.zeros();
    if (o_.list && m > 0) {
      listLine("Cancelled poles and zeros");
      listLine("               POLE                       ZERO");
      std::string line;
      for (int j = m; j >= 1; --j) {
        const auto p = static_cast<std::size_t>(np - m + j - 1);
        const auto z = static_cast<std::size_t>(nz - m + j - 1);
        line.clear();
        appendInteger(line, j, 5);
        appendReal(line, static_cast<float>(tf_.poleRe[p]), 12, 5);
        appendReal(line, static_cast<float>(tf_.poleIm[p]), 15, 5);
        appendReal(line, static_cast<float>(tf_.zeroRe[z]), 12, 5);
        appendReal(line, static_cast<float>(tf_.zeroIm[z]), 12, 5);
        listLine(line);
      }
    }
    for (auto* v : {&tf_.poleRe, &tf_.poleIm}) v->resize(static_cast<std::size_t>(np - m));
    for (auto* v : {&tf_.zeroRe, &tf_.zeroIm}) v->resize(static_cast<std::size_t>(nz - m));
  }

  // ---- the start list (plot work zone, doubles) ----

  int startCount() const { return (tables_.used(kPlotZone) - startBase_) / kStartWords; }
  std::int32_t startWord(int k, int field) const {
    return startBase_ + k * kStartWords + 2 * field + 1;
  }
  double startValue(int k, int field) const {
    return tables_.zoneGetDouble(kPlotZone, startWord(k, field));
  }
  void setStartValue(int k, int field, double v) {
    tables_.zoneStoreDouble(kPlotZone, startWord(k, field), v);
  }
  void addStart(double x, double y, double angle, double gain) {
    tables_.zoneAllocate(kPlotZone, kStartWords);
    const int k = startCount() - 1;
    setStartValue(k, 0, x);
    setStartValue(k, 1, y);
    setStartValue(k, 2, angle);
    setStartValue(k, 3, gain);
  }

  bool nearZero(double x, double y, double radius) const {
    for (int i = 0; i < tf_.zeros(); ++i) {
      const double dx = x - tf_.zeroRe[static_cast<std::size_t>(i)];
      const double dy = y - tf_.zeroIm[static_cast<std::size_t>(i)];
      if (dx * dx + dy * dy <= radius * radius) return true;
    }
    return false;
  }

  bool interrupted() const { return exec_.interruptWord != 0; }
  void poll() {
    if (++polls_ % kPollEvery == 0) exec_.host().eatMessages();
  }

  // Branches entering the rectangle: where the phase rises through zero along the border
  // lines, set in by h_min and walked counter-clockwise.
  void borderScan() {
    const double in = hMin_;
    const double l = reLo_, r = reHi_, b = imLo_, t = imHi_;
    const Vec lines[4][2] = {{{l, b + in}, {r, b + in}},
                             {{r - in, b}, {r - in, t}},
                             {{r, t - in}, {l, t - in}},
                             {{l + in, t}, {l + in, b}}};
    const int steps = std::max(1, static_cast<int>(sys_.integer(NEDFPL)));
    std::int32_t record = tables_.handleAllocate(kEventRecordWords);
    for (const auto& line : lines) {
      const double sx = (line[1].x - line[0].x) / steps;
      const double sy = (line[1].y - line[0].y) / steps;
      double previous = phi(line[0].x, line[0].y);
      for (int k = 1; k <= steps && !interrupted(); ++k) {
        poll();
        const double px = line[0].x + (k - 1) * sx;
        const double py = line[0].y + (k - 1) * sy;
        const double now = phi(line[0].x + k * sx, line[0].y + k * sy);
        const bool opposite = (previous < 0.0 && now > 0.0) || (previous > 0.0 && now < 0.0);
        const double rise = now - previous;
        if ((now == 0.0 || opposite) && rise >= 0.0 && rise <= std::numbers::pi) {
          locateStart(record, px, py, sx, sy, previous, now);
        }
        previous = now;
      }
    }
    tables_.handleFree(record);
    summary_.borderStarts = startCount();
    // The gains, then the list in the reverse of the order found.
    const int n = startCount();
    for (int k = 0; k < n; ++k)
      setStartValue(k, 3, locusGain(full_, startValue(k, 0), startValue(k, 1)));
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
      for (int f = 0; f < 4; ++f) {
        const double a = startValue(i, f);
        setStartValue(i, f, startValue(j, f));
        setStartValue(j, f, a);
      }
    }
  }

  // The crossing within one step of a border line, by the events' zero-crossing search run
  // on the fraction t of the step. rho is a distance in the plane, so the search's tolerance
  // on t is rho over the step's length: taken on t itself, a rectangle some 5e4 across makes
  // rho reach 1 and the search stop at the step's end, off the locus.
  void locateStart(std::int32_t record, double px, double py, double sx, double sy, double previous,
                   double now) {
    const double length = std::hypot(sx, sy);
    const float tolerance = static_cast<float>(std::min(rho_ / length, 0.5));
    restartCrossingSearch(tables_, record, 0.0, previous);
    double time = 1.0;
    double value = now;
    double proposal = 0.0;
    CrossingResult result =
        advanceCrossingSearch(tables_, record, time, value, tolerance, &proposal);
    for (int i = 0; result == CrossingResult::Proposed && i < kMaxSearchSteps; ++i) {
      time = std::clamp(proposal, 0.0, 1.0);
      value = phi(px + time * sx, py + time * sy);
      result = advanceCrossingSearch(tables_, record, time, value, tolerance, &proposal);
    }
    if (result != CrossingResult::Located && result != CrossingResult::Vanished) return;
    const double x = px + time * sx;
    const double y = py + time * sy;
    if (nearZero(x, y, rho_)) return;
    const PhaseGradient g = gradient(x, y);
    addStart(x, y, std::atan2(g.dx, -g.dy), 0.0);
  }

  static double positiveMod(double a, double m) {
    double r = std::fmod(a, m);
    if (r < 0.0) r += m;
    return r;
  }

  // Poles closer than rho form a group of m members; each group inside the set-in rectangle
  // starts m branches, spaced 2 pi / m, at its mean position.
  void poleStarts() {
    const int np = tf_.poles();
    std::vector<int> group(static_cast<std::size_t>(np), -1);
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < np; ++i) {
      if (group[static_cast<std::size_t>(i)] >= 0) continue;
      group[static_cast<std::size_t>(i)] = i;
      double sx = tf_.poleRe[static_cast<std::size_t>(i)];
      double sy = tf_.poleIm[static_cast<std::size_t>(i)];
      int members = 1;
      for (int j = i + 1; j < np; ++j) {
        if (group[static_cast<std::size_t>(j)] >= 0) continue;
        const double dx =
            tf_.poleRe[static_cast<std::size_t>(j)] - tf_.poleRe[static_cast<std::size_t>(i)];
        const double dy =
            tf_.poleIm[static_cast<std::size_t>(j)] - tf_.poleIm[static_cast<std::size_t>(i)];
        if (dx * dx + dy * dy > rho_ * rho_) continue;
        group[static_cast<std::size_t>(j)] = i;
        sx += tf_.poleRe[static_cast<std::size_t>(j)];
        sy += tf_.poleIm[static_cast<std::size_t>(j)];
        ++members;
      }
      const double x = sx / members;
      const double y = sy / members;
      if (!(x >= reLo_ + hMin_ && x <= reHi_ - hMin_ && y >= imLo_ + hMin_ && y <= imHi_ - hMin_)) {
        continue;
      }
      double a = static_cast<double>(tf_.sign) * std::numbers::pi - delay_ * y;
      for (int j = 0; j < np; ++j) {
        if (group[static_cast<std::size_t>(j)] == i) continue;
        a -= std::atan2(y - tf_.poleIm[static_cast<std::size_t>(j)],
                        x - tf_.poleRe[static_cast<std::size_t>(j)]);
      }
      for (int z = 0; z < tf_.zeros(); ++z) {
        a += std::atan2(y - tf_.zeroIm[static_cast<std::size_t>(z)],
                        x - tf_.zeroRe[static_cast<std::size_t>(z)]);
      }
      const double theta = positiveMod(a, kTwoPi) - std::numbers::pi;
      for (int j = 1; j <= members; ++j) {
        const double angle =
            positiveMod((kTwoPi * j + theta) / members + std::numbers::pi, kTwoPi) -
            std::numbers::pi;
        addStart(x, y, angle, 0.0);
        ++summary_.poleStarts;
      }
      markers_.push_back({x, y});
    }
  }

  // ---- the plot ----

  void frame() {
    const float xLength = sys_.real(XINFPL);
    const float yLength = sys_.real(YINFPL);
    frame_ =
        AnalysisFrame{xLength, yLength, {reLo_, reHi_, false, 1.0f}, {imLo_, imHi_, false, 1.0f}};
    ox_ = sys_.real(XZPPLT) + 1.0f;
    const float oy = sys_.real(YZPPLT) + 0.8f;
    plotNumber_ = beginAnalysisPlot(exec_, sink_, ox_ + xLength + 1.0f, oy + yLength + 0.8f);
    for (int k = 1; k <= startCount(); ++k) {
      sendKeyName(sink_, k, 0, "Branch " + std::to_string(k));
    }
    summary_.drawn = true;
    sink_.primitive(ox_, oy, 0, kPlotOrigin);
    AxisSettings y;
    y.title = "IMAGINARY";
    y.vertical = true;
    y.length = yLength;
    y.spacing = sys_.real(YTIFPL);
    y.lo = imLo_;
    y.hi = imHi_;
    y.grid = sys_.logical(GRDFPL);
    y.gridFirst = -xLength;
    y.gridPen = sys_.integer(GLTPLT);
    y.noLabels = sys_.logical(SATFPL);
    y.colour = y.width = y.style = 0;
    drawAxis(sink_, tables_, y);
    AxisSettings x = y;
    x.title = "REAL";
    x.vertical = false;
    x.length = xLength;
    x.spacing = sys_.real(XTIFPL);
    x.lo = reLo_;
    x.hi = reHi_;
    x.gridFirst = yLength;
    drawAxis(sink_, tables_, x);
    if (!sys_.logical(GRDFPL)) drawFrame(sink_, xLength, yLength, 1 | 2);
    drawZeroLines(sink_, frame_);
    for (const Vec& m : markers_) marker(m.x, m.y, kPoleSymbol);
  }

  void marker(double x, double y, int symbol) {
    const float fx = frame_.x.fraction(static_cast<float>(x));
    const float fy = frame_.y.fraction(static_cast<float>(y));
    if (fx < 0.0f || fx > 1.0f || fy < 0.0f || fy > 1.0f) return;
    sink_.primitive(0.0f, 0.0f, 0, kPlotPen);
    drawSymbol(sink_, fx * frame_.xLength, fy * frame_.yLength, symbol);
  }

  // ---- tracing ----

  void pushPoint(double x, double y, double gain) {
    const std::int32_t p = tables_.zoneAllocate(kLogZone, kPointWords);
    tables_.zoneStore(kLogZone, p, realBits(static_cast<float>(x)));
    tables_.zoneStore(kLogZone, p + 1, realBits(static_cast<float>(y)));
    tables_.zoneStore(kLogZone, p + 2, realBits(static_cast<float>(gain)));
    ++summary_.points;
  }

  bool inside(const Vec& p) const {
    return p.x >= reLo_ && p.x <= reHi_ && p.y >= imLo_ && p.y <= imHi_;
  }

  // One predictor-corrector step of length h from p along d.
  StepResult step(const Vec& p, Vec d, double h) const {
    StepResult r{};
    bool settled = false;
    PhaseGradient g{0.0, 0.0};
    for (int trial = 0; trial < kTrialPoints && !settled; ++trial) {
      r.t = {p.x + h * d.x, p.y + h * d.y};
      const double f = phi(r.t.x, r.t.y);
      const double reach = 0.25 * h * h;  // (h/2)^2
      for (int i = 0; i < tf_.zeros(); ++i) {
        const double dx = r.t.x - tf_.zeroRe[static_cast<std::size_t>(i)];
        const double dy = r.t.y - tf_.zeroIm[static_cast<std::size_t>(i)];
        if (dx * dx + dy * dy <= reach) {
          r.zero = i;
          return r;
        }
      }
      for (int i = 0; i < tf_.poles(); ++i) {
        const double dx = r.t.x - tf_.poleRe[static_cast<std::size_t>(i)];
        const double dy = r.t.y - tf_.poleIm[static_cast<std::size_t>(i)];
        if (dx * dx + dy * dy <= reach) {
          r.nearPole = true;
          return r;
        }
      }
      g = gradient(r.t.x, r.t.y);
      const Vec n{-d.y, d.x};
      const double across = h * (g.dx * n.x + g.dy * n.y);
      const double turn = std::clamp(-f / (across + kGuard * std::fabs(f)), -1.0, 1.0);
      const double norm = std::sqrt(1.0 + turn * turn);
      d = {(d.x + turn * n.x) / norm, (d.y + turn * n.y) / norm};
      if (!(std::fabs(f) <= tolerance_)) continue;
      const double delta = std::min(0.01 * h, rho_);
      const Vec m{-d.y, d.x};
      settled = f * phi(r.t.x + delta * m.x, r.t.y + delta * m.y) <= 0.0 ||
                f * phi(r.t.x - delta * m.x, r.t.y - delta * m.y) <= 0.0;
    }
    r.direction = d;
    r.stuck = !settled;
    r.alignment = (g.dx * d.y - g.dy * d.x) / std::sqrt(g.dx * g.dx + g.dy * g.dy + kGuard);
    r.reversal = !(r.alignment > 0.0);
    return r;
  }

  // Newton's method on the phase gradient: F'(s) = phi_y + i phi_x of log G is zero at a
  // breakaway point, and F'' gives the second derivatives.
  bool breakaway(Vec& p) const { return newton(p, rho_); }
  // Newton's method until its correction |F'/F''| is below `accuracy`, at most NITRMX steps.
  bool newton(Vec& p, double accuracy) const {
    for (int i = 0;; ++i) {
      const PhaseGradient g = gradient(p.x, p.y);
      const PhaseCurvature c = locusPhaseCurvature(tf_, p.x, p.y);
      const double g2 = g.dx * g.dx + g.dy * g.dy;
      const double c2 = c.re * c.re + c.im * c.im;
      if (g2 < accuracy * accuracy * c2) return true;
      if (i >= o_.iterationLimit || !(c2 > 0.0) || !std::isfinite(g2)) return false;
      // (g.dy + i g.dx) / (c.re + i c.im)
      const double qr = (g.dy * c.re + g.dx * c.im) / c2;
      const double qi = (g.dx * c.re - g.dy * c.im) / c2;
      p = {p.x - qr, p.y - qi};
    }
  }

  // The way out of a breakaway point: the first direction that runs nearly along a level
  // curve, judged at a point h along it. The arrival direction turned counter-clockwise by
  // pi/2, pi/3, ..., pi/np are the trials, but the arrival direction is that of the last
  // chord, which on a tight curve (a circle closing onto the real axis) is off by more than
  // the test allows. Where two branches meet, F'' fixes the way out: the phase is level along
  // w with w^2 F'' real, and the gain grows where w^2 F'' < 0. That direction (of the two, the
  // one nearer the arrival turned by pi/2) is tried first.
  // Where the branches bend sharply within h (a tall rectangle makes h_min long beside poles
  // close together) no direction passes; the test is then made again a quarter as far out,
  // up to three times, each time with the point first refined by Newton's method until its
  // last correction is below a hundredth of the new distance (the breakaway search stops
  // once its correction is below rho, an error that a closer look would notice).
  bool breakawayDirection(Vec& p, Vec& d, double h) const {
    auto turned = [&](double a) {
      return Vec{d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a)};
    };
    double probe = h;
    for (int look = 0;; ++look) {
      const PhaseCurvature c = locusPhaseCurvature(tf_, p.x, p.y);
      const bool meeting = c.re != 0.0 || c.im != 0.0;
      for (int k = meeting && tf_.poles() > 1 ? 1 : 2; k <= tf_.poles(); ++k) {
        Vec t{};
        if (k == 1) {
          const double angle = 0.5 * (std::numbers::pi - std::atan2(c.im, c.re));
          t = {std::cos(angle), std::sin(angle)};
          const Vec quarter = turned(0.5 * std::numbers::pi);
          if (t.x * quarter.x + t.y * quarter.y < 0.0) t = {-t.x, -t.y};
        } else {
          t = turned(std::numbers::pi / k);
        }
        const PhaseGradient g = gradient(p.x + probe * t.x, p.y + probe * t.y);
        const double norm = std::sqrt(g.dx * g.dx + g.dy * g.dy);
        if (std::fabs(g.dx * t.x + g.dy * t.y) < kAngleTest * norm) {
          d = t;
          return true;
        }
      }
      if (look == kCloserLooks) return false;
      probe *= 0.25;
      Vec refined = p;
      if (!newton(refined, 0.01 * probe)) return false;
      p = refined;
    }
  }

  void pointMessage(std::string_view templ, const Vec& p) {
    messages_.note(templ, realBits(static_cast<float>(p.x)), realBits(static_cast<float>(p.y)));
  }

  void listPoint(const Vec& p, double gain, double h) {
    if (!o_.list) return;
    line_.clear();
    appendReal(line_, static_cast<float>(p.x), 12, 5);
    appendReal(line_, static_cast<float>(p.y), 13, 5);
    appendReal(line_, static_cast<float>(gain), 11, 4);
    appendReal(line_, static_cast<float>(h), 11, 4);
    listLine(line_);
  }

  BranchEnd traceBranch(int number, int k) {
    Vec p{startValue(k, 0), startValue(k, 1)};
    const double angle = startValue(k, 2);
    const double startGain = startValue(k, 3);
    if (o_.list) {
      std::string text;
      messages_.format(text, "Branch number %i", number, 0);
      listLine(text);
      listLine("    REAL      IMAGINARY     GAIN       STEP");
      line_.clear();
      appendReal(line_, static_cast<float>(p.x), 12, 5);
      appendReal(line_, static_cast<float>(p.y), 13, 5);
      if (startGain == 0.0) {
        line_ += " POLE";
      } else {
        appendReal(line_, static_cast<float>(startGain), 11, 4);
      }
      listLine(line_);
    }
    pushPoint(p.x, p.y, 0.0);
    Vec d{std::cos(angle), std::sin(angle)};
    double h = hMin_;
    bool handling = false;
    int points = 1;
    for (;;) {
      if (interrupted()) return BranchEnd::Interrupted;
      if (points >= kMaxBranchPoints) {
        messages_.note("Branch stopped after %i points", points);
        return BranchEnd::TooLong;
      }
      if (!o_.list) poll();
      const StepResult r = step(p, d, h);
      if ((r.zero >= 0 || r.nearPole) && h != hMin_) {
        // A long step may land by a zero or a pole that lies beyond a breakaway point, or
        // off this branch altogether (h doubles along the real axis): the step is retried
        // shorter, so that the phase and alignment tests see the way there. Only at h_min,
        // the branch having come to within 1.5 h_min of it on the locus, does it end there.
        h = std::max(h / 4.0, hMin_);
        continue;
      }
      if (r.zero >= 0) {
        const auto z = static_cast<std::size_t>(r.zero);
        pushPoint(tf_.zeroRe[z], tf_.zeroIm[z], 0.0);
        marker(tf_.zeroRe[z], tf_.zeroIm[z], kZeroSymbol);
        if (o_.list) {
          line_.clear();
          appendReal(line_, static_cast<float>(tf_.zeroRe[z]), 12, 5);
          appendReal(line_, static_cast<float>(tf_.zeroIm[z]), 14, 5);
          line_ += "ZERO";
          listLine(line_);
        }
        return BranchEnd::Zero;
      }
      // A branch never arrives at a pole (the gain is 0 there): a trial point by a pole to
      // which the gain falls lies beyond a breakaway point the step overran, and is a
      // reversal. Only one passing the pole ends the branch.
      const bool overran =
          r.nearPole && locusGain(full_, r.t.x, r.t.y) < locusGain(full_, p.x, p.y);
      if (r.nearPole && !overran) {
        pointMessage("Too close to pole at %12.5r %12.5r", r.t);
        return BranchEnd::NearPole;
      }
      const double used = h;
      if (r.reversal || overran) {
        handling = true;
        if (h != hMin_) {
          h = std::max(h / 4.0, hMin_);
          continue;
        }
        Vec b = p;
        // Newton's method from P; P may be the branch's pole, where the iteration cannot
        // start, and the breakaway point lies between P and T: the midpoint is tried next.
        bool found = breakaway(b);
        if (!found) {
          b = {0.5 * (p.x + r.t.x), 0.5 * (p.y + r.t.y)};
          found = breakaway(b);
        }
        if (!found) {
          // Where the branch stopped: a Newton iterate that ran away would say nothing.
          pointMessage("Stuck at breakaway point %12.5r %12.5r", p);
          return BranchEnd::StuckBreakaway;
        }
        p = b;
        handling = false;
        ++summary_.breakaways;
        if (o_.list) listLine("Breakaway point found");
        if (!breakawayDirection(p, d, h)) {
          messages_.note("Can-t find breakaway angle");
          return BranchEnd::NoBreakawayAngle;
        }
      } else {
        const double c = d.x * r.direction.x + d.y * r.direction.y;
        if (h != hMin_ && (c < kTurnLimit || r.alignment < kAlignLimit || r.stuck)) {
          h = std::max(h / 4.0, hMin_);
          if (r.stuck && h == hMin_) {
            pointMessage("Stuck in middle of step at %r %r", p);
            return BranchEnd::StuckInStep;
          }
          continue;
        }
        p = r.t;
        d = r.direction;
        if (r.alignment < kShrinkAlign) {
          h = std::max(h / 4.0, hMin_);
        } else if (!handling && c > kGrowTurn) {
          h = std::min(2.0 * h, hMax_);
        }
      }
      const double gain = locusGain(full_, p.x, p.y);
      pushPoint(p.x, p.y, gain);
      ++points;
      listPoint(p, gain, used);
      if (!inside(p)) return BranchEnd::Border;
    }
  }

  void drawBranch(std::int32_t base, int number) {
    const int count = (tables_.used(kLogZone) - base) / kPointWords;
    const std::int32_t first = base + 1;
    drawAnalysisCurve(
        exec_, sink_, frame_, count, true, sys_.integer(FLTFPL),
        [&](int i) {
          const std::int32_t w = first + kPointWords * i;
          return CurvePoint{tables_.zoneGetReal(kLogZone, w), tables_.zoneGetReal(kLogZone, w + 1),
                            tables_.zoneGetReal(kLogZone, w + 2)};
        },
        number);
  }

  void trace() {
    const int n = startCount();
    for (int k = 0; k < n; ++k) {
      const std::int32_t base = tables_.used(kLogZone);
      const BranchEnd end = traceBranch(k + 1, k);
      drawBranch(base, k + 1);
      tables_.zoneTruncate(kLogZone, base);
      if (end == BranchEnd::Interrupted) break;
    }
    drawDelayLabel(exec_, sink_, frame_, o_.delay);
    drawAnalysisTitle(exec_, sink_, frame_.yLength);
    endAnalysisPlot(exec_, sink_, ox_ + frame_.xLength, plotNumber_);
  }

  Executive& exec_;
  PlotSink& sink_;
  SystemVariables& sys_;
  TableSpace& tables_;
  MessageLayer& messages_;
  TransferFunction& tf_;
  TransferFunction full_;  // before the cancellation
  const RootLocusOptions& o_;
  double delay_;
  float reLo_ = 0.0f, reHi_ = 1.0f, imLo_ = 0.0f, imHi_ = 1.0f;
  double hMax_ = 0.0, hMin_ = 0.0, rho_ = 0.0, tolerance_ = 0.01;
  std::int32_t startBase_ = 0;
  std::vector<Vec> markers_;
  AnalysisFrame frame_;
  float ox_ = 0.0f;
  int plotNumber_ = 0;
  int polls_ = 0;
  std::string line_;
  RootLocusSummary summary_;
};

}  // namespace

RootLocusSummary rootLocus(Executive& exec, PlotSink& sink, TransferFunction tf,
                           const RootLocusOptions& options) {
  return RootLocus(exec, sink, tf, options).run();
}

RootLocusSummary rootLocus(Executive& exec, TransferFunction tf, const RootLocusOptions& options) {
  DevicePlotSink sink(exec);
  return rootLocus(exec, sink, std::move(tf), options);
}

}  // namespace torv
