// integrator_trace.h - the step and matrix traces of the implicit integrators (WNDITG for the
// steps, WXDITG for the iteration matrices), shared by the multistep method and DASSL. The
// caller asks steps() or matrices() before writing; values go five digits each, as many to a
// line as the step context's trace width allows.
#ifndef TORV_ENGINE_INTEGRATOR_TRACE_H
#define TORV_ENGINE_INTEGRATOR_TRACE_H

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/step_context.h"
#include "runtime/format.h"
#include "runtime/message_sink.h"

namespace torv {

class IntegratorTrace {
 public:
  explicit IntegratorTrace(const StepContext& ctx)
      : messages_(*ctx.messages),
        steps_(StepContext::on(ctx.wnditg)),
        matrices_(StepContext::on(ctx.wxditg)),
        perLine_(ctx.traceValuesPerLine) {}
  bool steps() const { return steps_; }
  bool matrices() const { return matrices_; }

  void message(std::string_view templ, Word a = 0, Word b = 0) { messages_.print(templ, a, b); }
  // Two reals, shown in single precision.
  void message(std::string_view templ, double a, double b) {
    message(templ, realBits(static_cast<float>(a)), realBits(static_cast<float>(b)));
  }

  // A heading followed by a time and a step: "... x = T, h = h".
  void heading(std::string text, double t, std::string_view stepLabel, double h) {
    appendReal(text, static_cast<float>(t), 0, 5);
    text += stepLabel;
    appendReal(text, static_cast<float>(h), 0, 5);
    messages_.line(text, false);
  }

  // n values, value(i) for i = 0 .. n-1.
  template <std::invocable<int> Value>
  void vector(int n, Value value) {
    text_.clear();
    for (int i = 0; i < n; ++i) {
      appendReal(text_, static_cast<float>(value(i)), 0, 5);
      if ((i + 1) % perLine_ == 0 || i + 1 == n) {
        messages_.line(text_, false);
        text_.clear();
      }
    }
  }
  void vector(int n, const double* v) {
    vector(n, [v](int i) { return v[i]; });
  }

  // Rows 0..q of a Nordsieck array, one vector each.
  void array(const double* z, int n, int q) {
    for (int j = 0; j <= q; ++j) vector(n, z + static_cast<std::ptrdiff_t>(j) * n);
  }

  // The n x n leading block of a column-major matrix with leading dimension ld, row by row.
  void matrix(const double* a, int ld, int n) {
    for (int i = 0; i < n; ++i) {
      vector(n, [a, ld, i](int j) { return a[i + static_cast<std::ptrdiff_t>(j) * ld]; });
    }
  }

 private:
  MessageSink& messages_;
  bool steps_;
  bool matrices_;
  int perLine_;
  std::string text_;
};

}  // namespace torv

#endif
