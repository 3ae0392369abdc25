// analysis_state.cpp - the analysis options in their settings block, with their defaults,
// and the lists the analyses work on.
#include "analysis/analysis_state.h"

#include <cstring>

#include "analysis/eigen.h"
#include "analysis/linearise.h"

namespace torv {

namespace {

std::int32_t bitsOf(float v) {
  std::int32_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

}  // namespace

AnalysisState::AnalysisState(std::int32_t* settings)
    : sparseLinearisationFrom(kSparseLinearisationFrom),
      sparseAlgebraicFrom(kSparseAlgebraicFrom),
      lapackEigenFrom(kLapackEigenFrom),
      slowEigenFrom(kSlowEigenFrom),
      settings_(settings) {
  setDefaults();
}

void AnalysisState::setDefaults() {
  for (const AnalysisOptionRow& row : kAnalysisOptions) {
    settings_[row.slot] = row.type == kRealType ? bitsOf(row.real) : row.integer;
  }
}

float AnalysisState::real(AnalysisOption option) const {
  float v;
  std::memcpy(&v, &settings_[option], sizeof v);
  return v;
}

std::int32_t AnalysisState::integer(AnalysisOption option) const {
  return settings_[option];
}

bool AnalysisState::logical(AnalysisOption option) const {
  return (settings_[option] & 1) != 0;
}

void AnalysisState::setReal(AnalysisOption option, float value) {
  settings_[option] = bitsOf(value);
}

void AnalysisState::clearLists() {
  states.clear();
  derivatives.clear();
  controls.clear();
  observables.clear();
  algebraic.clear();
  residuals.clear();
  mode = ListMode::Freeze;
}

}  // namespace torv
