// root_locus.h - the root locus of 1 + K G(s) e^(-s delay) = 0 as K grows from 0: branches
// traced along the curves where the phase condition holds, from the poles and from the
// border of the plot rectangle, with breakaway points, gain tags and a listing.
#ifndef TORV_ANALYSIS_ROOT_LOCUS_H
#define TORV_ANALYSIS_ROOT_LOCUS_H

#include "analysis/frequency_response.h"
#include "analysis/transfer_function.h"

namespace torv {

class Executive;
class PlotSink;

struct RootLocusOptions {
  float delay = 0.0f;
  bool list = false;
  bool display = false;
  int iterationLimit = 50;  // NITRMX: Newton iterations of the breakaway search
  float realMin = kAutomaticRange;
  float realMax = kAutomaticRange;
  float imagMin = kAutomaticRange;
  float imagMax = kAutomaticRange;
};

// What one traced branch came to (for the listing and for tests).
enum class BranchEnd {
  Border,            // left the plot rectangle
  Zero,              // reached a zero
  NearPole,          // "Too close to pole at ..."
  StuckBreakaway,    // "Stuck at breakaway point ..."
  NoBreakawayAngle,  // "Can-t find breakaway angle"
  StuckInStep,       // "Stuck in middle of step at ..."
  TooLong,           // more points than a branch may hold
  Interrupted,
};

struct RootLocusSummary {
  int borderStarts = 0;
  int poleStarts = 0;
  int cancelled = 0;
  int points = 0;      // traced points over all branches, starts included
  int breakaways = 0;  // breakaway points found
  bool drawn = false;  // a plot was drawn
  // The plot rectangle the branches were traced in.
  float reLo = 0.0f, reHi = 0.0f, imLo = 0.0f, imHi = 0.0f;
};

// Everything after the transfer-function analysis: plot rectangle and step lengths, the
// cancellation of pole-zero pairs closer than half the smallest step (listed under LIST),
// the border scan and the pole starts, the frame, then every branch traced, listed and
// drawn with gain tags. Tracing points live in zone 11 only while their branch is drawn.
RootLocusSummary rootLocus(Executive& exec, PlotSink& sink, TransferFunction tf,
                           const RootLocusOptions& options);
// The same on the device the session selects.
RootLocusSummary rootLocus(Executive& exec, TransferFunction tf, const RootLocusOptions& options);

}  // namespace torv

#endif
