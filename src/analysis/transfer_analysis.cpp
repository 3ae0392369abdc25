// transfer_analysis.cpp - the transfer function of the linearised model from one control to
// one observable, and the ANALYZE actions that use it: ZEROS with its cancellation listing,
// BODE, NICHOLS, NYQUIST and INVNYQ, and ROOTLOCUS.
//
// The gain is found at one real point s0 beyond every pole, where s0 I - A is well
// conditioned: G(s0) from the state-space form, divided by the factored form's magnitude
// there, both as decimal mantissa and exponent so that high orders keep their range.
#include "analysis/transfer_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/eigen.h"
#include "analysis/eigen_listing.h"
#include "analysis/eigen_steps.h"
#include "analysis/linearise.h"
#include "analysis/root_locus.h"
#include "analysis/transmission_zeros.h"
#include "engine/linpack.h"
#include "exec/executive.h"
#include "runtime/format.h"

namespace torv {

namespace {

// Zeros beyond this in either part (the infinite ones among them) are held at it.
const double kZeroPartLimit = std::sqrt(1.0E37);

// Both index checks; false after their messages.
bool indicesValid(MessageLayer& messages, int cindex, int nc, int oindex, int no) {
  bool valid = true;
  if (cindex < 1 || cindex > nc) {
    messages.error("Control index of %i is outside control vector size of %i", cindex, nc);
    if (nc == 0) messages.error("You must define at least one control variable");
    valid = false;
  }
  if (oindex < 1 || oindex > no) {
    messages.error("Observable index of %i is outside observable vector size of %i", oindex, no);
    if (no == 0) messages.error("You must define at least one observable variable");
    valid = false;
  }
  return valid;
}

// Puts the values in the order of their magnitudes re^2 + im^2 (single precision), by the
// eigen listing's heapsort.
void sortByMagnitude(std::vector<double>& re, std::vector<double>& im) {
  const int n = static_cast<int>(re.size());
  std::vector<float> key(re.size());
  for (std::size_t j = 0; j < re.size(); ++j) {
    const auto r = static_cast<float>(re[j]);
    const auto i = static_cast<float>(im[j]);
    key[j] = r * r + i * i;
  }
  std::vector<int> order(re.size());
  heapSortByKey(key.data(), n, order.data());
  std::vector<double> sortedRe(re.size());
  std::vector<double> sortedIm(re.size());
  for (std::size_t j = 0; j < re.size(); ++j) {
    sortedRe[j] = re[static_cast<std::size_t>(order[j] - 1)];
    sortedIm[j] = im[static_cast<std::size_t>(order[j] - 1)];
  }
  re.swap(sortedRe);
  im.swap(sortedIm);
}

class TransferAnalyser {
 public:
  TransferAnalyser(Executive& exec, bool list)
      : exec_(exec), messages_(exec.messages()), list_(list) {}

  bool run(int cindex, int oindex, TransferAnalysis& out) {
    AnalysisState& state = exec_.analysis();
    ns_ = static_cast<int>(state.states.size());
    const int nc = static_cast<int>(state.controls.size());
    const int no = static_cast<int>(state.observables.size());
    if (!indicesValid(messages_, cindex, nc, oindex, no)) return false;
    if (!extract(cindex, oindex)) return false;
    TransferFunction& tf = out.tf;
    tf = TransferFunction{};
    if (!poles(tf)) return false;
    if (!zeros(tf, out.normalRank)) return false;
    if (!gain(tf)) return false;
    return !list_ || listing(tf);
  }

 private:
  // A (ns x ns), b, c (ns each) and d of the chosen control and observable.
  bool extract(int cindex, int oindex) {
    std::vector<double> l;
    if (!linearise(exec_, true, l)) return false;
    const auto n = static_cast<std::size_t>(ns_);
    const std::size_t rows = n + exec_.analysis().observables.size();
    const auto at = [&](std::size_t r, std::size_t c) { return l[c * rows + r]; };
    const std::size_t u = n + static_cast<std::size_t>(cindex - 1);
    const std::size_t y = n + static_cast<std::size_t>(oindex - 1);
    a_.assign(n * n, 0.0);
    b_.assign(n, 0.0);
    c_.assign(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) a_[j * n + i] = at(i, j);
      b_[j] = at(j, u);
      c_[j] = at(y, j);
    }
    d_ = at(y, u);
    return true;
  }

  bool poles(TransferFunction& tf) {
    const auto n = static_cast<std::size_t>(ns_);
    std::vector<double> work = a_;
    tf.poleRe.assign(n, 0.0);
    tf.poleIm.assign(n, 0.0);
    const int error =
        eigenGeneral(ns_, work.data(), false, tf.poleRe.data(), tf.poleIm.data(), nullptr, nullptr);
    if (error != 0) {
      messages_.error("Error in eigen analysis routine. Error number is %i", error);
      return false;
    }
    sortByMagnitude(tf.poleRe, tf.poleIm);
    return true;
  }

  bool zeros(TransferFunction& tf, int& normalRank) {
    const TransmissionZeros z = transmissionZeros(ns_, 1, 1, a_.data(), b_.data(), c_.data(), &d_);
    if (z.error != 0) {
      messages_.error("Error in zero finder routine. Error number is %i", z.error);
      return false;
    }
    normalRank = z.normalRank;
    std::string text;
    messages_.format(text, "Number of poles is %i - Number of zeros is %i", ns_, z.count);
    if (z.normalRank == 0) text += " (degenerate rank)";
    messages_.line(text, true);
    tf.zeroRe = z.re;
    tf.zeroIm = z.im;
    tf.zeroRe.resize(static_cast<std::size_t>(z.count), 0.0);
    tf.zeroIm.resize(static_cast<std::size_t>(z.count), 0.0);
    for (std::size_t j = 0; j < tf.zeroRe.size(); ++j) {
      tf.zeroRe[j] = std::clamp(tf.zeroRe[j], -kZeroPartLimit, kZeroPartLimit);
      tf.zeroIm[j] = std::clamp(tf.zeroIm[j], -kZeroPartLimit, kZeroPartLimit);
    }
    sortByMagnitude(tf.zeroRe, tf.zeroIm);
    return true;
  }

  // K, E and k from G(s0) and the factored form at s0.
  bool gain(TransferFunction& tf) {
    const int np = tf.poles();
    const int nz = tf.zeros();
    double s0 = 1.0;
    if (np > 0) {
      const double re = tf.poleRe.back();
      const double im = tf.poleIm.back();
      const double largest = std::sqrt(re * re + im * im);
      if (largest != 0.0) s0 = 1.5 * largest;
    }
    double g = d_;
    if (ns_ > 0) {
      const auto n = static_cast<std::size_t>(ns_);
      std::vector<double> m(n * n);
      for (std::size_t k = 0; k < n * n; ++k) m[k] = -a_[k];
      for (std::size_t k = 0; k < n; ++k) m[k * n + k] += s0;
      std::vector<int> pivots(n);
      int info = 0;
      dgefa(m.data(), ns_, ns_, pivots.data(), &info);
      if (info != 0) {
        // Not possible in exact arithmetic (s0 lies beyond every pole); rounding on a
        // wildly scaled model is reported rather than allowed to end the session.
        messages_.error("Singular matrix forming the transfer function gain at %r",
                        realBits(static_cast<float>(s0)));
        return false;
      }
      std::vector<double> x = b_;
      dgesl(m.data(), ns_, ns_, pivots.data(), x.data(), 0);
      for (std::size_t k = 0; k < n; ++k) g += c_[k] * x[k];
    }

    // The factored form's squared magnitude at s0, pole i paired with zero i, and the sign.
    double ratio = 1.0;
    int ratioExponent = 0;
    double sign = g < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < np; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const double pr = s0 - tf.poleRe[k];
      ratio /= pr * pr + tf.poleIm[k] * tf.poleIm[k];
      if (pr < 0.0) sign = -sign;
      if (i < nz) {
        const double zr = s0 - tf.zeroRe[k];
        ratio *= zr * zr + tf.zeroIm[k] * tf.zeroIm[k];
        if (zr < 0.0) sign = -sign;
      }
      normaliseDecimal(ratio, ratioExponent);
    }
    decimalSquareRoot(ratio, ratioExponent);

    double k = std::fabs(g);
    int e = 0;
    normaliseDecimal(k, e);
    if (k != 0.0 && ratio != 0.0 && std::isfinite(ratio)) {
      k /= ratio;
      e -= ratioExponent;
      normaliseDecimal(k, e);
    } else {
      // A zero of the factored form at s0 itself: G(s0) is then 0 as well.
      k = 0.0;
      e = 0;
    }
    tf.mantissa = static_cast<float>(k);
    tf.exponent = static_cast<float>(e);
    if (tf.mantissa >= 10.0f) {  // rounded up to 10 in single precision
      tf.mantissa /= 10.0f;
      tf.exponent += 1.0f;
    }
    tf.sign = sign < 0.0 ? -1 : 0;
    return true;
  }

  bool listing(const TransferFunction& tf) {
    const float shown = tf.sign < 0 ? -tf.mantissa : tf.mantissa;
    messages_.note("Fractional gain is %12.5r with an exponent of %i", realBits(shown),
                   static_cast<Word>(tf.exponent));
    const int nz = tf.zeros();
    if (nz == 0) return true;
    if (exec_.interruptWord != 0) return true;
    messages_.note("Complex zeros in ascending order");
    if (exec_.interruptWord != 0) return true;
    bool complex = false;
    for (int j = 0; j < nz; ++j) {
      complex = complex || static_cast<float>(tf.zeroIm[static_cast<std::size_t>(j)]) != 0.0f;
    }
    messages_.line(eigenvalueHeading(complex), true);
    if (exec_.interruptWord != 0) return true;
    std::string text;
    int number = 0;
    for (int j = 0; j < nz; ++j) {
      const auto k = static_cast<std::size_t>(j);
      if (!eigenvalueLine(text, number, static_cast<float>(tf.zeroRe[k]),
                          static_cast<float>(tf.zeroIm[k]))) {
        continue;
      }
      messages_.line(text, true);
      if (exec_.interruptWord != 0) return true;
    }
    messages_.line("", true);
    if (exec_.interruptWord != 0) return true;
    if (tf.mantissa == 0.0f) {
      messages_.error("Terminated by zero gain");
      return false;
    }
    return true;
  }

  Executive& exec_;
  MessageLayer& messages_;
  bool list_;
  int ns_ = 0;
  std::vector<double> a_, b_, c_;
  double d_ = 0.0;
};

// The transfer function of the options' CINDEX and OINDEX; false after a message. The plots
// also refuse a zero gain, which has nothing to draw, whether or not the listing checked it.
bool plottedTransferFunction(Executive& exec, TransferAnalysis& out) {
  AnalysisState& state = exec.analysis();
  if (!transferFunctionAnalysis(exec, state.integer(kOptCindex), state.integer(kOptOindex),
                                state.logical(kOptList), out)) {
    return false;
  }
  if (out.tf.mantissa == 0.0f) {
    exec.messages().error("Terminated by zero gain");
    return false;
  }
  return true;
}

FrequencyOptions frequencyOptions(const AnalysisState& state) {
  FrequencyOptions o;
  o.hertz = state.logical(kOptHertz);
  o.degree = state.logical(kOptDegree);
  o.gainDb = state.logical(kOptGaindb);
  o.fLogScale = state.logical(kOptFlogsc);
  o.gLogScale = state.logical(kOptGlogsc);
  o.freqMin = state.real(kOptFreqmn);
  o.freqMax = state.real(kOptFreqmx);
  o.convertRange();
  o.delay = state.real(kOptDelay);
  o.list = state.logical(kOptList);
  o.display = state.logical(kOptDisplay);
  o.phaseMin = state.real(kOptPhasmn);
  o.phaseMax = state.real(kOptPhasmx);
  o.gainMin = state.real(kOptGainmn);
  o.gainMax = state.real(kOptGainmx);
  o.realMin = state.real(kOptRealmn);
  o.realMax = state.real(kOptRealmx);
  o.imagMin = state.real(kOptImagmn);
  o.imagMax = state.real(kOptImagmx);
  return o;
}

}  // namespace

bool transferFunctionAnalysis(Executive& exec, int cindex, int oindex, bool list,
                              TransferAnalysis& out) {
  return TransferAnalyser(exec, list).run(cindex, oindex, out);
}

void zerosAction(Executive& exec) {
  AnalysisState& state = exec.analysis();
  for (auto* kept : {&state.zeroRe, &state.zeroIm, &state.poleRe, &state.poleIm}) kept->clear();
  state.gain = 0.0;
  TransferAnalysis analysis;
  if (!transferFunctionAnalysis(exec, state.integer(kOptCindex), state.integer(kOptOindex), true,
                                analysis)) {
    return;
  }
  TransferFunction& tf = analysis.tf;
  state.zeroRe = tf.zeroRe;
  state.zeroIm = tf.zeroIm;
  state.poleRe = tf.poleRe;
  state.poleIm = tf.poleIm;
  state.gain = (tf.sign != 0 ? -1.0 : 1.0) * static_cast<double>(tf.mantissa) *
               std::pow(10.0, static_cast<double>(tf.exponent));
  const double tolerance = static_cast<double>(exec.sys().real(EPDFPL));
  const int m = cancelPolesAndZeros(tolerance, tf);
  if (m == 0) return;
  MessageLayer& messages = exec.messages();
  messages.note("Cancelled poles and zeros");
  messages.line("               ZERO                       POLE           DIFFERENCE", true);
  const int np = tf.poles();
  const int nz = tf.zeros();
  std::string text;
  for (int j = 1; j <= m && exec.interruptWord == 0; ++j) {
    const auto z = static_cast<std::size_t>(nz - m + j - 1);
    const auto p = static_cast<std::size_t>(np - m + j - 1);
    const double dr = tf.zeroRe[z] - tf.poleRe[p];
    const double di = tf.zeroIm[z] - tf.poleIm[p];
    text.clear();
    appendInteger(text, nz - m + j, 5);
    appendReal(text, static_cast<float>(tf.zeroRe[z]), 12, 5);
    appendReal(text, static_cast<float>(tf.zeroIm[z]), 15, 5);
    appendReal(text, static_cast<float>(tf.poleRe[p]), 12, 5);
    appendReal(text, static_cast<float>(tf.poleIm[p]), 15, 5);
    appendReal(text, static_cast<float>(std::sqrt(dr * dr + di * di)), 12, 5);
    messages.line(text, true);
  }
}

void frequencyAction(Executive& exec, FrequencyPlotKind kind, std::int32_t zoneBase) {
  const FrequencyOptions o = frequencyOptions(exec.analysis());
  FrequencyPoints points = frequencyPointsSince(exec.tables(), zoneBase);
  if (points.count == 0) {
    TransferAnalysis analysis;
    if (!plottedTransferFunction(exec, analysis)) return;
    points = computeFrequencyResponse(exec, analysis.tf, o);
    if (points.count == 0) return;
  }
  drawFrequencyPlot(exec, kind, o, points);
}

void rootLocusAction(Executive& exec) {
  const AnalysisState& state = exec.analysis();
  TransferAnalysis analysis;
  if (!plottedTransferFunction(exec, analysis)) return;
  RootLocusOptions o;
  o.delay = state.real(kOptDelay);
  o.list = state.logical(kOptList);
  o.display = state.logical(kOptDisplay);
  o.iterationLimit = state.integer(kOptNitrmx);
  o.realMin = state.real(kOptRealmn);
  o.realMax = state.real(kOptRealmx);
  o.imagMin = state.real(kOptImagmn);
  o.imagMax = state.real(kOptImagmx);
  rootLocus(exec, std::move(analysis.tf), o);
}

}  // namespace torv
