// genrect_reference_equations.h - a second, separately written evaluation of the
// generator-rectifier equations, for the reference solver.
//
// The reference solution must not be computed with the code it judges, so this evaluation
// shares nothing with the model but the constants it reads from the model's storage (its
// defaults, or what a test has set there): the INITIAL section, the rectifier with its two
// bisections and Simpson averaging, and the derivative routine are all written again here.
#ifndef TORV_TESTS_REFERENCE_GENRECT_REFERENCE_EQUATIONS_H
#define TORV_TESTS_REFERENCE_GENRECT_REFERENCE_EQUATIONS_H

#include <array>
#include <cstdint>

#include "model/genrect_storage.h"

namespace torv::reference {

// The computed variables worth comparing, in the names the model gives them.
struct ReferenceValues {
  double WRMERRPM, VERROREX, VFD, WRSM, LAMQPP, LAMDPP, VFDSM;
  double VRRF, IQ, ID, BETA, LCTRF, MU;
  double IQMSM, IDMSM, IFDSM, LAQSRSM, LADSRSM, VQ, VD, VTERM, TE;
  double VAPM, IFDA, ILOAD, IL12, ICAPRF, PVDCACTRF;
};

class GenrectEquations {
 public:
  // Reads the constants and CFLAGRF from `storage` and evaluates the INITIAL section.
  explicit GenrectEquations(const genrect::Storage& storage);

  // While the steady-state finder runs, a saturated limiter keeps a small slope.
  void setLimiterLeak(bool on) { leak_ = on; }

  // The states a START begins from.
  std::array<double, genrect::kStateCount> initialStates() const;

  // The 13 derivatives at states x (state order of the model), and optionally the computed
  // variables on the way.
  void derivatives(const double* x, double* dx, ReferenceValues* values = nullptr) const;

 private:
  struct Rectifier {
    double vdc, iq, id, alpha, mu, lcommutation;
  };
  Rectifier rectifier(double lamq, double lamd, double idc, double wr) const;
  double limit(double lower, double upper, double x) const;

  genrect::ModelVariableBlock c_;  // the constants; the computed slots are not used
  bool capacitorOn_ = true;
  bool leak_ = false;
  double lqa_ = 0, lda_ = 0, lqpp_ = 0, ldpp_ = 0;
  double iwrmerrIc_ = 0, lamfdIc_ = 0, lamkdIc_ = 0, vdcIc_ = 0, wrmIc_ = 0;
};

}  // namespace torv::reference

#endif
