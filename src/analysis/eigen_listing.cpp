// eigen_listing.cpp - the EIGEN listing: eigenvalues in stability order with natural
// frequency and damping, and on request the unit eigenvectors as a complex matrix.
#include "analysis/eigen_listing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/eigen.h"
#include "analysis/eigen_steps.h"
#include "exec/executive.h"
#include "runtime/format.h"

namespace torv {

void heapSortByKey(const float* key, int n, int* order) {
  for (int i = 0; i < n; ++i) order[i] = i + 1;
  const auto less = [key](int a, int b) { return key[a - 1] < key[b - 1]; };
  // Sift order[root] down through the heap order[0 .. end-1].
  const auto siftDown = [&](int root, int end) {
    const int moving = order[root];
    int parent = root;
    for (int child = 2 * parent + 1; child < end; child = 2 * parent + 1) {
      if (child + 1 < end && less(order[child], order[child + 1])) ++child;
      if (!less(moving, order[child])) break;
      order[parent] = order[child];
      parent = child;
    }
    order[parent] = moving;
  };
  for (int root = n / 2 - 1; root >= 0; --root) siftDown(root, n);
  for (int end = n - 1; end > 0; --end) {
    const int largest = order[0];
    order[0] = order[end];
    order[end] = largest;
    siftDown(0, end);
  }
}

std::string eigenvalueHeading(bool complex) {
  std::string text = "        REAL     ";
  if (complex) text += "   IMAGINARY       FREQUENCY    DAMPING";
  return text;
}

bool eigenvalueLine(std::string& text, int& number, float re, float im) {
  if (im > 0.0f) return false;  // the pair's line is written for its negative member
  ++number;
  text.clear();
  appendInteger(text, number, 5);
  appendReal(text, re, 12, 5);
  if (im < 0.0f) {
    // The imaginary part's own minus sign completes the plus-or-minus mark.
    const float frequency = std::sqrt(re * re + im * im);
    text += " +/";
    appendReal(text, im, 15, 5);
    appendReal(text, frequency, 12, 3);
    appendReal(text, -re / frequency, 12, 3);
    ++number;
  }
  return true;
}

namespace {

// Unstable eigenvalues (positive real part) get negative keys, so that they come first,
// the largest first; the stable ones follow by increasing magnitude.
float stabilityKey(float re, float im) {
  const float magnitude = re * re + im * im;
  return re <= 0.0f ? magnitude : -magnitude;
}

class EigenListing {
 public:
  EigenListing(Executive& exec, int ns, bool display)
      : exec_(exec), messages_(exec.messages()), ns_(ns), display_(display) {}

  void run(double* a, bool vectors) {
    const std::size_t n = static_cast<std::size_t>(ns_);
    std::vector<double> wr(n);
    std::vector<double> wi(n);
    std::vector<float> zr(vectors ? n * n : 0);
    std::vector<float> zi(vectors ? n * n : 0);
    exec_.analysis().eigenRe.clear();
    exec_.analysis().eigenIm.clear();
    const bool large = ns_ >= exec_.analysis().lapackEigenFrom;
    if (ns_ >= exec_.analysis().slowEigenFrom) {
      messages_.note("EIGEN of %i states takes minutes, and Ctrl-C cannot cut it short",
                     static_cast<Word>(ns_));
    }
    const int error =
        large ? eigenLapack(ns_, a, vectors, wr.data(), wi.data(), zr.data(), zi.data())
              : eigenGeneral(ns_, a, vectors, wr.data(), wi.data(), zr.data(), zi.data());
    if (error != 0) {
      messages_.error("Error number %i in eigen analysis routine", static_cast<Word>(error));
      return;
    }
    re_.resize(n);
    im_.resize(n);
    std::vector<float> key(n);
    bool complex = false;
    for (std::size_t j = 0; j < n; ++j) {
      re_[j] = static_cast<float>(wr[j]);
      im_[j] = static_cast<float>(wi[j]);
      key[j] = stabilityKey(re_[j], im_[j]);
      complex = complex || im_[j] != 0.0f;
    }
    order_.resize(n);
    heapSortByKey(key.data(), ns_, order_.data());
    AnalysisState& kept = exec_.analysis();
    kept.eigenRe.resize(n);
    kept.eigenIm.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      const auto k = static_cast<std::size_t>(order_[j] - 1);
      kept.eigenRe[j] = wr[k];
      kept.eigenIm[j] = wi[k];
    }
    if (!eigenvalueLines(complex)) return;
    if (vectors) vectorListing(zr, zi);
  }

 private:
  // Writes one line; false when the user has asked the listing to stop.
  bool line(const std::string& text, bool display) {
    messages_.line(text, display);
    return exec_.interruptWord == 0;
  }

  bool eigenvalueLines(bool complex) {
    messages_.note("Complex eigenvalues in ascending order ");
    if (exec_.interruptWord != 0) return false;
    if (!line(eigenvalueHeading(complex), true)) return false;
    std::string text;
    int number = 0;
    for (int index : order_) {
      if (!eigenvalueLine(text, number, re_[index - 1], im_[index - 1])) continue;
      if (!line(text, true)) return false;
    }
    return line("", true);
  }

  // The unit eigenvectors, columns in sorted order, as a complex matrix in groups of
  // columns: 3 per group when the listing is also read on the display at its narrow width,
  // else 5.
  void vectorListing(const std::vector<float>& zr, const std::vector<float>& zi) {
    const std::size_t n = static_cast<std::size_t>(ns_);
    std::vector<float> vr(n * n);
    std::vector<float> vi(n * n);
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t from = static_cast<std::size_t>(order_[c] - 1) * n;
      float sum = 0.0f;
      for (std::size_t i = 0; i < n; ++i) {
        sum += zr[from + i] * zr[from + i] + zi[from + i] * zi[from + i];
      }
      // The small constant keeps a zero vector from dividing by zero.
      const float length = std::sqrt(sum) + 1.0e-37f;
      for (std::size_t i = 0; i < n; ++i) {
        vr[c * n + i] = zr[from + i] / length;
        vi[c * n + i] = zi[from + i] / length;
      }
    }

    if (display_) {
      messages_.note("Complex eigenvectors ");
    } else {
      messages_.print("Complex eigenvectors ");
    }
    if (exec_.interruptWord != 0) return;
    const SystemVariables& sys = exec_.sys();
    const bool seen = display_ || sys.integer(PRN) == sys.integer(DIS) || sys.logical(HVDPRN);
    const bool narrow = sys.integer(PCWPRN) < 124 || (seen && sys.integer(TCWPRN) < 124);
    const int perGroup = narrow ? 3 : 5;
    std::string text;
    for (int first = 0; first < ns_; first += perGroup) {
      const int last = std::min(ns_, first + perGroup);
      text.assign(12, ' ');
      for (int c = first; c < last; ++c) appendInteger(text, c + 1, 24);
      if (!line(text, display_)) return;
      for (std::size_t i = 0; i < n; ++i) {
        text.clear();
        appendInteger(text, static_cast<std::int32_t>(i + 1), 5);
        for (int c = first; c < last; ++c) {
          const std::size_t at = static_cast<std::size_t>(c) * n + i;
          appendReal(text, vr[at], 10, 4);
          appendReal(text, vi[at], 14, 4);
        }
        if (!line(text, display_)) return;
      }
    }
    line("", display_);
  }

  Executive& exec_;
  MessageLayer& messages_;
  int ns_;
  bool display_;
  std::vector<float> re_;
  std::vector<float> im_;
  std::vector<int> order_;
};

}  // namespace

void eigenListing(Executive& exec, int ns, double* a, bool vectors, bool display) {
  if (ns <= 0) return;
  EigenListing(exec, ns, display).run(a, vectors);
}

}  // namespace torv
