// file_driver_rules.h - what the four file drivers share: the state each keeps between calls
// (held in the plot state the executive owns), the packed pen attributes sent only when they
// change, the portrait turn, and the conversions to device units.
#ifndef TORV_PLOT_FILE_DRIVER_RULES_H
#define TORV_PLOT_FILE_DRIVER_RULES_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace torv {

class Executive;

// Opens (or checks) a text driver's plot unit through the line assembler at a plot's begin; a
// new plot on a unit whose writes failed reports its own failure. False when the unit cannot
// take the plot, which has been reported.
bool openPlotUnit(Executive& exec, int unit);

// The unit a page-description language (PostScript, HP-GL) is written to. The host's text
// window (unit 6, PLT's default) cannot show one, so there the plot goes to a file instead: the
// language's own file unit (`taken`), open from its earlier plots, or else a free unit (99 down
// to 12), with a note naming it at every such plot; the line assembler opens its file. PLT
// itself is not changed: the redirect serves this language's plots only. A unit the other
// language took (`othersUnit`) is treated as the window is, so the two never share a file. Any
// other unit is kept.
int pageFileUnit(Executive& exec, int unit, const char* language, int& taken, int othersUnit);

// The pen attributes as last sent to the device. The default state is the one a new page
// starts in; a packed code 0 returns to it, and is not sent again while the driver is there.
struct PenAttributes {
  int colour = 0;
  int width = 0;
  int style = 0;
  bool defaults = true;
};

enum PenChange : unsigned { kColourChanged = 1u, kWidthChanged = 2u, kStyleChanged = 4u };

// Applies an attribute operation (5 packed, 6 colour, 7 width, 8 style) to pen and returns the
// attributes that differ from the ones last sent (PenChange bits). colourModTen takes the colour
// of operation 6 modulo 10, as PostScript's table needs; the other drivers take it unchanged.
unsigned applyPenOperation(PenAttributes& pen, int op, int code, bool colourModTen);

// The portrait turn: a plot turned by 90 degrees on the page when PPOPLT is set at its begin.
struct PageTurn {
  bool on = false;
  float height = 0.0f;  // the height given at the begin, before the turn
};

// The offsets and scales of operations 3 and 4, reset at every begin.
struct PlotPlacement {
  float xOffset = 0.0f;
  float yOffset = 0.0f;
  float xScale = 1.0f;
  float yScale = 1.0f;
};

// The turn of a point, an origin offset and a scale pair; nothing when the turn is off.
void turnPoint(const PageTurn& turn, float& x, float& y);
void turnOffset(const PageTurn& turn, float& x, float& y);
void turnScale(const PageTurn& turn, float& x, float& y);

// Device units from inches: truncation toward zero, limited to lo..hi (NaN gives lo), so no
// conversion of a wild coordinate is ever undefined.
int deviceUnits(double value, int lo, int hi);

// A fixed-point field of width characters with digits decimals, right-justified. A value
// too wide for the field is written in full rather than as asterisks, since a plot language
// cannot read asterisks; a value that is not finite is written as 0.
void appendFixed(std::string& out, double value, int width, int digits);

struct PostScriptState {
  static constexpr int kHighestUnit = 99;
  int unit = 0;
  bool refused = false;  // the unit was above 99: every call but a new begin is ignored
  bool usable = false;   // the unit could be opened at the last begin
  std::array<bool, kHighestUnit + 1> initialised{};  // the prolog is on the unit's file
  bool keepPage = false;
  bool pageOpen = false;            // drawn on since the last showpage
  bool pathPending = false;         // lines that wait for their stroke
  bool currentPoint = false;        // the device has a current point to draw from
  bool lastKnown = false;           // a point has been written since the begin
  int segments = 0;                 // consecutive draws since the last move or restart
  double lastX = 0.0, lastY = 0.0;  // the last point written, in points
  PlotPlacement place;
  PenAttributes pen;
  PageTurn turn;
  std::string record;
};

struct PenPlotterState {
  static constexpr std::size_t kCommandLine = 79;
  bool opened = false;  // a begin has been seen
  bool usable = false;
  int unit = 0;
  bool penDown = false;
  bool keepPage = false;
  std::string commands = " ";  // the command record being filled, after its leading blank
  PlotPlacement place;
  PenAttributes pen;
  PageTurn turn;
};

struct LaserState {
  static constexpr int kDotsPerInch = 150;
  LaserState() = default;
  LaserState(const LaserState&) = delete;
  LaserState& operator=(const LaserState&) = delete;
  // Close-down finishes the file; this only releases a handle left by an executive that was
  // never closed down.
  ~LaserState() {
    if (file != nullptr) std::fclose(file);
  }

  bool disabled = true;  // nothing begun, or the begin failed
  std::FILE* file = nullptr;
  std::string fileName;
  bool unitAnnounced = false;
  int lastUnit = 0;
  bool appendMode = false;                // "w" for the first open, "a" after it
  std::vector<std::string> sessionFiles;  // the files opened so far (at most 100 names)
  bool keepPage = false;
  bool pagePending = false;  // a page has its header written and its bitmap not yet sent
  int width = 0, height = 0, rowBytes = 0;  // the bitmap in dots and bytes a row
  std::vector<std::uint8_t> bitmap;
  int dotX = 0, dotY = 0;  // the current dot
  PlotPlacement place;
};

struct TektronixState {
  static constexpr int kPieceLimit = 16;  // characters handed to the line assembler at once
  bool usable = false;
  int unit = 0;
  int highY = 0, lowY = 0, highX = 0, lowX = 0;  // the address bytes last sent
  bool lineWritten = true;
  bool penSent = false;  // a pen escape came after the last point
  bool keepPage = false;
  PlotPlacement place;
  PenAttributes pen;
};

}  // namespace torv

#endif
