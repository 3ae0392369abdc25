// error_weights.h - the error weights of the variable-step methods (the Fehlberg pairs, the
// multistep methods and DASSL), taken at the start of each step.
#ifndef TORV_ENGINE_ERROR_WEIGHTS_H
#define TORV_ENGINE_ERROR_WEIGHTS_H

#include <cmath>
#include <cstdint>

namespace torv {

// Weight i is the running maximum of |ZZMERR x| (follow false: ECSITG off) or the present
// relative bound, never below ZZXERR (follow true). The relative bound is taken in single
// precision, as the bounds are given. Where the relative part won, flag i (for i < flagged)
// is set: the statistics mark that state's relative error as having counted.
inline void updateErrorWeights(int count, const double* x, const float* merr, const float* xerr,
                               bool follow, double* w, std::int32_t* flags, int flagged) {
  for (int i = 0; i < count; ++i) {
    const float v = static_cast<float>(std::fabs(static_cast<double>(merr[i]) * x[i]));
    bool relative = false;
    if (!follow) {
      if (v > w[i]) {
        w[i] = v;
        relative = true;
      }
    } else if (v <= xerr[i]) {
      w[i] = xerr[i];
    } else {
      w[i] = v;
      relative = true;
    }
    if (relative && i < flagged) flags[i] = 1;
  }
}

}  // namespace torv

#endif
