// plot_command.cpp - PLOT: y curves of logged run data against the x variable, read back from
// the run-data file and drawn through the plot primitive as the device plot.
#include "plot/plot_command.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/data_blocks.h"
#include "command/keywords.h"
#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"
#include "plot/device_layer.h"
#include "plot/layout.h"
#include "plot/plot.h"
#include "plot/plot_state.h"
#include "plot/printer_plot.h"
#include "runtime/format.h"

namespace torv {

namespace {

using namespace plot_switch;

constexpr int kMaxWildcardMatches = 10;
constexpr float kCharHeight = layout::kTitleHeight;
constexpr float kAxisStep = 0.5f;  // between neighbouring y axes
constexpr float kNoPlace = 0.0001f;

// The y settings of one curve (and the defaults a command starts with).
struct CurveSettings {
  bool hiGiven = false;
  bool loGiven = false;
  float hi = 0.0f;
  float lo = 0.0f;
  int symbol = kBlankSymbol;
  std::int32_t type = 0;
  std::string tag;
  bool logarithmic = false;
  std::int32_t run = 0;
  std::int32_t colour = 0;
  std::int32_t width = 0;
  std::int32_t style = 0;
};

struct Curve {
  int entry = 0;
  CurveSettings settings;
  std::int32_t block = 0;     // attached data block, 0 none
  bool sameScale = false;     // takes the scale of the curve before it
  bool overPrevious = false;  // drawn on the axis of the curve before it
  float lo = 0.0f;            // the scale as drawn
  float hi = 1.0f;
  bool logarithmic = false;
};

// The sizes and drawing settings of one plot's frame: the device plot's or a strip's.
struct FrameSettings {
  float xLength = 5.0f;
  float yLength = 5.0f;
  float xSpacing = 1.0f;
  float ySpacing = 1.0f;
  bool lines = true;
  bool symbols = false;
  int every = 1;
  int titleChars = 40;
};

// TYPE, when given, stands for all three attributes.
PenDigits penOf(const CurveSettings& s) {
  if (s.type != 0) return unpackPen(s.type);
  return {s.colour, s.width, s.style};
}

// Where a value lies on an axis, as a fraction of its length.
float fraction(float v, float lo, float hi, bool logarithmic) {
  if (logarithmic) {
    if (!(v > 0.0f)) v = 1.0e-37f * std::max(1.0f, lo);
    const double l = std::log10(static_cast<double>(lo));
    const double h = std::log10(static_cast<double>(hi));
    return static_cast<float>((std::log10(static_cast<double>(v)) - l) / (h - l));
  }
  return (v - lo) / (hi - lo);
}

class PlotCommand {
 public:
  explicit PlotCommand(Executive& exec)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        sys_(exec.sys()),
        log_(exec.runLog()),
        axis_(exec.runLog().plotAxis),
        sink_(exec) {}

  void run() {
    if (firstItemIsClose()) {
      closeOnly();
      return;
    }
    if (preparedCount(tables_) == 0) {
      messages_.error("No variables prepared: PREPARE the ones to plot, then run");
      return;
    }
    forEachItem(
        scanner_, messages_, exec_.commandLoop().commandWord(),
        [&](int index, const Token& token) { plotSwitch(index, token); },
        [&](int index, const Token& token) {
          startItem();
          const int entry = preparedElementEntry(exec_, index, token);
          if (entry != 0) addCurve(entry);
        },
        [&](int index, const Token& token) {
          startItem();
          std::vector<int> matches;
          selectPreparedPattern(exec_, index, token, matches);
          for (std::size_t k = 0; k < matches.size(); ++k) {
            if (static_cast<int>(k) == kMaxWildcardMatches) {
              messages_.error("Number of wild card matches exceeds maximum of %i",
                              kMaxWildcardMatches);
              break;
            }
            addCurve(matches[k]);
          }
        });
    if (axis_.variable < 1 || axis_.variable > preparedCount(tables_)) axis_.variable = 1;
    PlotState& state = exec_.plot();
    // Every item is read before the first primitive: a plot left without a curve (its names
    // refused, or none given) draws nothing, rather than a page of bare axes. Only a character
    // plot that earlier deferred plots have filled still has something to show.
    const bool printerGridOnly =
        curves_.empty() && sys_.logical(PRNPLT) && !sys_.logical(DEFPLT) && state.printer.pending();
    if (curves_.empty() && !printerGridOnly) {
      messages_.note("No plot drawn: no variable to plot");
      return;
    }
    // A run-data file that cannot be read (another PREPARE list's, or damaged) has been
    // reported by the scan; nothing is drawn, so no page of bare axes is written either.
    if (!scale()) return;
    ++state.plotCount;
    plotNumber_ = state.plotCount;
    messages_.note("Drawing plot number %i", plotNumber_);
    if (printerGridOnly) {
      characterPlot();
      return;
    }
    if (!anySample()) {
      const bool limited = axis_.xlo != kUnsetLimit || axis_.xhi != kUnsetLimit;
      messages_.noteText(std::string("No logged data to plot") +
                         (limited ? " within the /XLO and /XHI limits" : "") +
                         ": the axes are drawn without curves");
    }
    if (sys_.logical(PRNPLT)) characterPlot();
    if (sys_.logical(CALPLT)) devicePlot();
    if (sys_.logical(STRPLT)) stripPlot();
  }

 private:
  // ---- items ----

  bool firstItemIsClose() {
    auto token = scanner_.peek();
    if (!token || tokenClass(token->type) != kSwitchClass) return false;
    const std::string word = scanner_.tokenText(scanner_.cursor());
    return word.size() >= 2 && std::string_view("CLOSE").starts_with(word);
  }

  // /CLOSE takes the whole command.
  void closeOnly() {
    const int index = scanner_.cursor();
    const Token token = *scanner_.peek();
    scanner_.next();
    if (switchNumber(exec_, WordSet::Plot, index, token) != kClose || !noValueGiven(exec_, token)) {
      return;
    }
    if (scanner_.peek()) {
      messages_.error("The /CLOSE switch must be alone on the PLOT command");
      return;
    }
    const int unit = sys_.integer(PLT);
    if (unit == sys_.integer(DIS)) {
      messages_.error("Attempt to close standard output (or logical unit number %i) ignored", unit);
      return;
    }
    if (exec_.units().isOpen(unit)) exec_.units().close(unit);
  }

  void startItem() { itemStart_ = curves_.size(); }

  bool anyCurve() const { return !curves_.empty(); }

  void addCurve(int entry) {
    Curve c;
    c.entry = entry;
    c.settings = defaults_;
    if (dataBlock_ != 0) attachBlock(c);
    curves_.push_back(std::move(c));
    defaults_.symbol = nextSymbol(defaults_.symbol);
    if (defaults_.colour != 0) ++defaults_.colour;
  }

  void attachBlock(Curve& c) {
    const ListElement e = preparedElement(tables_, c.entry);
    if (exec_.dataBlocks().findColumn(dataBlock_, e.reference, e.offset) < 0) {
      ScopedHandle name(tables_, tables_.newText(entryName(c.entry)));
      messages_.error("Y-axis variable %s is not in data block %s", name,
                      exec_.dataBlocks().nameHandle(dataBlock_));
      return;
    }
    c.block = dataBlock_;
  }

  std::string entryName(int entry) const {
    const ListElement e = preparedElement(tables_, entry);
    return elementName(exec_.dictionary(), e.reference, e.offset);
  }

  // A y setting applies to the defaults before the first curve, afterwards to the curves of
  // the most recent name or pattern.
  template <typename Apply>
  void ySetting(Apply apply) {
    if (!anyCurve()) {
      apply(defaults_);
      return;
    }
    for (std::size_t k = itemStart_; k < curves_.size(); ++k) apply(curves_[k].settings);
  }

  bool textValue(const Token& token, std::string& out) {
    ValueItem value;
    if (!switchValue(exec_, token, kCharacterType, value)) return false;
    out = tables_.text(value.word);
    return true;
  }

  void plotSwitch(int index, const Token& token) {
    const int number = switchNumber(exec_, WordSet::Plot, index, token);
    switch (number) {
      case kXaxis:
        xAxisSwitch(token);
        break;
      case kXhi:
        if (realSwitchValue(exec_, token, axis_.xhi)) log_.rangesValid = false;
        break;
      case kXlo:
        if (realSwitchValue(exec_, token, axis_.xlo)) log_.rangesValid = false;
        break;
      case kXtag:
        textValue(token, axis_.tag);
        break;
      case kXlog:
        if (noValueGiven(exec_, token)) axis_.logarithmic = true;
        break;
      case kNoxlog:
        if (noValueGiven(exec_, token)) axis_.logarithmic = false;
        break;
      case kSame:
      case kOver: {
        if (!noValueGiven(exec_, token)) break;
        const bool over = number == kOver;
        for (std::size_t k = std::max<std::size_t>(itemStart_, 1); k < curves_.size(); ++k) {
          (over ? curves_[k].overPrevious : curves_[k].sameScale) = true;
        }
        break;
      }
      case kAll:
        if (!noValueGiven(exec_, token)) break;
        startItem();
        for (int entry = 1; entry <= preparedCount(tables_); ++entry) {
          if (entry != axis_.variable) addCurve(entry);
        }
        break;
      case kData:
        dataSwitch(token);
        break;
      case kHi: {
        float v = 0.0f;
        if (realSwitchValue(exec_, token, v))
          ySetting([&](CurveSettings& s) { s.hi = v, s.hiGiven = true; });
        break;
      }
      case kLo: {
        float v = 0.0f;
        if (realSwitchValue(exec_, token, v))
          ySetting([&](CurveSettings& s) { s.lo = v, s.loGiven = true; });
        break;
      }
      case kCharacter: {
        int code = 0;
        if (symbolValue(exec_, token, code)) ySetting([&](CurveSettings& s) { s.symbol = code; });
        break;
      }
      case kRun: {
        std::int32_t v = 0;
        if (integerSwitchValue(exec_, token, v)) {
          ySetting([&](CurveSettings& s) { s.run = v; });
          log_.rangesValid = false;
        }
        break;
      }
      case kType:
        integerSetting(token, &CurveSettings::type);
        break;
      case kTag: {
        std::string text;
        if (textValue(token, text)) ySetting([&](CurveSettings& s) { s.tag = text; });
        break;
      }
      case kLog:
        if (noValueGiven(exec_, token)) ySetting([](CurveSettings& s) { s.logarithmic = true; });
        break;
      case kNolog:
        if (noValueGiven(exec_, token)) ySetting([](CurveSettings& s) { s.logarithmic = false; });
        break;
      case kColor:
        integerSetting(token, &CurveSettings::colour);
        break;
      case kWidth:
        integerSetting(token, &CurveSettings::width);
        break;
      case kStyle:
        integerSetting(token, &CurveSettings::style);
        break;
      case kClose:
        messages_.error("The /CLOSE switch must be alone on the PLOT command");
        break;
      default:
        break;
    }
  }

  void integerSetting(const Token& token, std::int32_t CurveSettings::*field) {
    std::int32_t v = 0;
    if (integerSwitchValue(exec_, token, v)) ySetting([&](CurveSettings& s) { s.*field = v; });
  }

  // The value of /XAXIS and /DATA: a name, read from the token list; 0 index when refused.
  std::optional<Token> nameValue(const Token& token, int& index) {
    auto value = scanner_.peek();
    if (token.type != kSwitchAssign || !value) {
      messages_.error("Unknown operation at switch /%s", token.value);
      skipSwitchValue(scanner_, token);
      return std::nullopt;
    }
    if (tokenClass(value->type) != kNameClass) {
      messages_.error("Need a name first");
      skipSwitchValue(scanner_, token);
      return std::nullopt;
    }
    index = scanner_.cursor();
    scanner_.next();
    return value;
  }

  void xAxisSwitch(const Token& token) {
    int index = 0;
    auto value = nameValue(token, index);
    if (!value) return;
    const int entry = preparedElementEntry(exec_, index, *value);
    if (entry == 0) return;
    axis_.variable = entry;
    axis_.xlo = kUnsetLimit;
    axis_.xhi = kUnsetLimit;
    axis_.logarithmic = false;
    log_.rangesValid = false;
  }

  void dataSwitch(const Token& token) {
    int index = 0;
    auto value = nameValue(token, index);
    if (!value) return;
    if (value->type == kSubscriptedName) skipSubscripts(scanner_);
    DataBlocks& blocks = exec_.dataBlocks();
    const std::int32_t block = blocks.findDataBlock(scanner_.tokenText(index));
    dataBlock_ = 0;
    if (block == 0) {
      messages_.error("Can-t find data block name %s", value->value);
      return;
    }
    const int x =
        axis_.variable >= 1 && axis_.variable <= preparedCount(tables_) ? axis_.variable : 1;
    if (preparedCount(tables_) > 0) {
      const ListElement e = preparedElement(tables_, x);
      if (blocks.findColumn(block, e.reference, e.offset) < 0) {
        ScopedHandle name(tables_, tables_.newText(entryName(x)));
        messages_.error("X-axis variable %s is not in data block %s", name,
                        blocks.nameHandle(block));
        return;
      }
    }
    dataBlock_ = block;
  }

  // ---- scaling ----

  float minimum(int entry) const {
    return bitsReal(preparedWord(tables_, entry, kPreparedMinimum));
  }
  float maximum(int entry) const {
    return bitsReal(preparedWord(tables_, entry, kPreparedMaximum));
  }

  // Whether the scan found a sample to draw: every entry's range is then set.
  bool anySample() const { return minimum(axis_.variable) <= maximum(axis_.variable); }

  // The ends of an axis: the given ones, the nice scale of the logged range for the others.
  PlotRange axisRange(int entry, bool loGiven, float lo, bool hiGiven, float hi) const {
    const float mn = minimum(entry);
    const float mx = maximum(entry);
    const PlotRange nice = mn <= mx ? niceScale(mn, mx) : PlotRange{0.0f, 1.0f};
    PlotRange r{loGiven ? lo : nice.lo, hiGiven ? hi : nice.hi};
    // Ends that coincide would give an axis without length.
    if (!(r.hi != r.lo) || !std::isfinite(r.lo) || !std::isfinite(r.hi)) r = nice;
    return r;
  }

  // A log axis needs two positive ends; a low end at or below zero moves to the decade below
  // a positive minimum, otherwise the axis goes linear.
  bool logCheck(int entry, float& lo, float hi) {
    if (lo > 0.0f && lo < hi) return true;
    const float mn = minimum(entry);
    if (hi > lo && lo <= 0.0f && mn > 0.0f && mn <= maximum(entry)) {
      lo = std::pow(10.0f, std::floor(std::log10(mn)));
      if (lo < hi) return true;
    }
    ScopedHandle name(tables_, tables_.newText(entryName(entry)));
    messages_.error("Axis scales incorrect for log plots on %s%a", name, 0);
    return false;
  }

  bool scale() {
    // PLOT scales from the samples it draws: the whole run (or the one asked for), limited
    // only by XLO and XHI. A scan with other bounds, or RANGE's scan in its own window,
    // does not stand for it.
    const std::int32_t run = curves_.empty() ? 0 : curves_.front().settings.run;
    PlotState::Scan& last = exec_.plot().lastScan;
    const bool reuse = log_.rangesValid && last.count != 0 && last.count == log_.rangeScans &&
                       last.variable == axis_.variable && last.xlo == axis_.xlo &&
                       last.xhi == axis_.xhi && last.run == run;
    if (!reuse) {
      const bool whole = rangeScan(exec_, axis_.variable, axis_.xlo, axis_.xhi, run, false);
      last = {log_.rangeScans, axis_.variable, axis_.xlo, axis_.xhi, run};
      if (!whole) return false;
    }
    const PlotRange x = axisRange(axis_.variable, axis_.xlo != kUnsetLimit, axis_.xlo,
                                  axis_.xhi != kUnsetLimit, axis_.xhi);
    xlo_ = x.lo;
    xhi_ = x.hi;
    xlog_ = axis_.logarithmic && logCheck(axis_.variable, xlo_, xhi_);
    if (axis_.logarithmic && !xlog_) axis_.logarithmic = false;
    for (std::size_t k = 0; k < curves_.size(); ++k) {
      Curve& c = curves_[k];
      if (k > 0 && (c.sameScale || c.overPrevious)) {
        c.lo = curves_[k - 1].lo;
        c.hi = curves_[k - 1].hi;
        c.logarithmic = curves_[k - 1].logarithmic;
        continue;
      }
      const CurveSettings& s = c.settings;
      const PlotRange r = axisRange(c.entry, s.loGiven, s.lo, s.hiGiven, s.hi);
      c.lo = r.lo;
      c.hi = r.hi;
      c.logarithmic = s.logarithmic && logCheck(c.entry, c.lo, c.hi);
    }
    return true;
  }

  // ---- the printer plot ----

  void characterPlot() {
    PrinterXAxis x;
    x.entry = axis_.variable;
    x.name = entryName(axis_.variable);
    x.lo = xlo_;
    x.hi = xhi_;
    x.logarithmic = xlog_;
    std::vector<PrinterCurve> curves;
    curves.reserve(curves_.size());
    for (const Curve& c : curves_) {
      curves.push_back({c.entry, c.lo, c.hi, c.logarithmic, c.settings.symbol, c.settings.run});
    }
    printerPlot(exec_, x, curves);
  }

  // ---- the device plot ----

  void devicePlot() {
    frame_ = {sys_.real(XINCPL),    sys_.real(YINCPL),    sys_.real(XTICPL),
              sys_.real(YTICPL),    sys_.logical(LINCPL), sys_.logical(SYMCPL),
              sys_.integer(NPCCPL), sys_.integer(LTCCPL)};
    const float xLength = sys_.real(XINCPL);
    const float yLength = sys_.real(YINCPL);
    const float psf = sys_.real(PSFCPL);
    const bool deferred = sys_.logical(DEFPLT);
    const bool grid = sys_.logical(GRDCPL);
    const bool bare = sys_.logical(SATCPL);
    int axes = 0;
    for (const Curve& c : curves_) axes += c.overPrevious ? 0 : 1;
    float width = sys_.real(XZPPLT) + kAxisStep * static_cast<float>(axes) + xLength + 0.5f;
    if (sys_.logical(DPNPLT)) width += 0.5f;
    const float height = 0.5f + sys_.real(YZPPLT) + yLength + 4.2f * kCharHeight;
    sink_.primitive(width * psf, height * psf, sys_.integer(PLT), kPlotBegin);
    sink_.primitive(psf, psf, 0, kPlotScale);
    sendKey();

    const float oy = 0.5f + sys_.real(YZPPLT);
    float ox = sys_.real(XZPPLT);
    const Curve* lastAxis = nullptr;
    int drawn = 0;
    std::string title;
    for (const Curve& c : curves_) {
      if (c.overPrevious) continue;
      if (interrupted()) break;
      ++drawn;
      ox += kAxisStep;
      sink_.primitive(ox, oy, 0, kPlotOrigin);
      lastAxis = &c;
      if (deferred) continue;
      title = entryName(c.entry);
      AxisSettings a = yAxis(c, title);
      a.grid = grid && drawn == axes;
      a.gridFirst = -xLength;
      a.noLabels = bare;
      a.legend = sys_.logical(LTFCPL);
      a.symbol = sys_.logical(SYMCPL) ? c.settings.symbol : 0;
      a.axisColour = sys_.logical(CALCPL);
      a.keyCurve = numberOf(c);
      drawAxis(sink_, tables_, a);
    }
    if (axes == 0) sink_.primitive(ox, oy, 0, kPlotOrigin);
    const std::string xTitle = entryName(axis_.variable);
    if (!deferred) {
      AxisSettings a = xAxis(xTitle);
      a.second = axis_.tag;
      a.grid = grid;
      a.gridFirst = yLength;
      a.noLabels = bare;
      drawAxis(sink_, tables_, a);
      if (!grid) drawFrame(sink_, xLength, yLength, 1 | 2);
      zeroAxes(lastAxis, xTitle);
    }
    for (const Curve& c : curves_) drawCurve(c);
    // The title and the number are drawn with the default pen, not the last curve's.
    sink_.primitive(0.0f, 0.0f, 0, kPlotPen);

    ox += xLength;
    if (!deferred && sys_.logical(TTLCPL)) drawTitle();
    sink_.primitive(ox, oy, 0, kPlotOrigin);
    if (sys_.logical(DPNPLT) && !deferred) {
      const std::string number = std::to_string(plotNumber_) + "   ";
      drawText(sink_, 0.5f, 0.0f, number, kCharHeight, 1);
    }
    const float margin = psf > 0.0f ? 2.0f / psf : 2.0f;
    const float endX = deferred ? 0.0f : std::max(ox + margin, 1.0f);
    sink_.primitive(endX, 0.0f, 1, kPlotEnd);
  }

  // ---- the strip plot ----

  // Every curve with an axis of its own gets a strip of its own, the strips stacked upwards
  // under one x axis; curves drawn /OVER share the strip of the curve before them.
  void stripPlot() {
    frame_ = {sys_.real(XINSPL),    sys_.real(YINSPL),    sys_.real(XTISPL),
              sys_.real(YTISPL),    sys_.logical(LINSPL), sys_.logical(SYMSPL),
              sys_.integer(NPCSPL), sys_.integer(LTCSPL)};
    const float xLength = frame_.xLength;
    const float yLength = frame_.yLength;
    const float psf = sys_.real(PSFSPL);
    const bool deferred = sys_.logical(DEFPLT);
    const bool grid = sys_.logical(GRDSPL);
    const bool bare = sys_.logical(SATSPL);
    const float gap = sys_.real(YASSPL);
    int strips = 0;
    for (const Curve& c : curves_) strips += c.overPrevious ? 0 : 1;
    float width = 1.0f + sys_.real(XZPPLT) + xLength + 0.5f;
    if (sys_.logical(DPNPLT)) width += 0.5f;
    const float height = 0.5f + sys_.real(YZPPLT) + static_cast<float>(strips) * (gap + yLength) +
                         4.2f * kCharHeight;
    sink_.primitive(width * psf, height * psf, sys_.integer(PLT), kPlotBegin);
    sink_.primitive(psf, psf, 0, kPlotScale);
    sendKey();

    const float ox = 1.0f + sys_.real(XZPPLT);
    const float firstY = 0.5f + sys_.real(YZPPLT);
    const float px = zeroPlace(sys_.real(XCISPL), xLength, xlo_, xhi_);
    const std::string xTitle = entryName(axis_.variable);
    int opened = 0;
    int k = 0;
    for (const Curve& c : curves_) {
      if (interrupted()) break;
      ++k;
      if (c.overPrevious && opened > 0) {
        drawCurve(c);
        continue;
      }
      const float oy = firstY + static_cast<float>(opened) * (yLength + gap);
      ++opened;
      sink_.primitive(ox, oy, 0, kPlotOrigin);
      if (!deferred) stripAxes(c, k, opened == 1, px, xTitle, grid, bare);
      drawCurve(c);
    }
    if (opened == 0) sink_.primitive(ox, firstY, 0, kPlotOrigin);
    sink_.primitive(0.0f, 0.0f, 0, kPlotPen);  // the default pen for the title and number
    if (!deferred && sys_.logical(TTLSPL)) drawTitle();
    sink_.primitive(ox + xLength, firstY, 0, kPlotOrigin);
    if (sys_.logical(DPNPLT) && !deferred) {
      const std::string number = std::to_string(plotNumber_) + "   ";
      drawText(sink_, 0.5f, 0.0f, number, kCharHeight, 1);
    }
    const float margin = psf > 0.0f ? 2.0f / psf : 2.0f;
    const float endX = deferred ? 0.0f : std::max(ox + xLength + margin, 1.0f);
    sink_.primitive(endX, 0.0f, 1, kPlotEnd);
  }

  // The axes and frame of one strip, at its origin. Only the first curve's strip carries the
  // labelled x axis; every strip has an x axis where its curve is zero.
  void stripAxes(const Curve& c, int k, bool first, float px, std::string_view xTitle, bool grid,
                 bool bare) {
    const float xLength = frame_.xLength;
    const float yLength = frame_.yLength;
    const float py = zeroPlace(sys_.real(YCISPL), yLength, c.lo, c.hi);
    const std::string title = entryName(c.entry);
    AxisSettings y = yAxis(c, title);
    y.secondMayTakeOwnLine = true;
    y.grid = grid;
    y.gridFirst = -xLength;
    y.noLabels = bare;
    y.legend = sys_.logical(LTFSPL);
    y.symbol = sys_.logical(SYMSPL) ? c.settings.symbol : 0;
    y.axisColour = sys_.logical(CALSPL);
    y.keyCurve = numberOf(c);
    drawAxis(sink_, tables_, y);
    const bool labelled = !bare && k == 1;
    if (labelled) {
      AxisSettings x = xAxis(xTitle);
      x.second = axis_.tag;
      x.grid = grid && py <= kNoPlace;
      x.gridFirst = yLength;
      drawAxis(sink_, tables_, x);
    }
    if (!(labelled && py <= kNoPlace)) {
      AxisSettings x = xAxis(xTitle);
      x.y0 = py;
      x.noLabels = true;
      x.grid = grid;
      // The grid spans the strip, not only the part above the axis.
      x.gridSecond = -py;
      x.gridFirst = yLength - py;
      drawAxis(sink_, tables_, x);
    }
    if (!grid) drawFrame(sink_, xLength, yLength, first ? (1 | 2) : (1 | 2 | 4));
    if (px > kNoPlace) {
      AxisSettings z = yAxis(c, title);
      z.x0 = px;
      z.noLabels = true;
      drawAxis(sink_, tables_, z);
    }
  }

  // The host's key: every curve's name, numbered in drawing order (the list's order).
  void sendKey() {
    for (const Curve& c : curves_) sendKeyName(sink_, numberOf(c), c.entry, entryName(c.entry));
  }
  int numberOf(const Curve& c) const { return static_cast<int>(&c - curves_.data()) + 1; }

  AxisSettings yAxis(const Curve& c, std::string_view title) const {
    AxisSettings a;
    a.title = title;
    a.vertical = true;
    a.second = c.settings.tag;
    a.length = frame_.yLength;
    a.spacing = frame_.ySpacing;
    a.logarithmic = c.logarithmic;
    a.lo = c.lo;
    a.hi = c.hi;
    a.gridPen = sys_.integer(GLTPLT);
    const PenDigits pen = penOf(c.settings);
    a.colour = pen.colour;
    a.width = pen.width;
    a.style = pen.style;
    return a;
  }

  AxisSettings xAxis(std::string_view title) const {
    AxisSettings a;
    a.title = title;
    a.length = frame_.xLength;
    a.spacing = frame_.xSpacing;
    a.logarithmic = xlog_;
    a.lo = xlo_;
    a.hi = xhi_;
    a.gridPen = sys_.integer(GLTPLT);
    a.colour = 0;
    a.width = 0;
    a.style = 0;
    return a;
  }

  // The place of value 0 on a linear axis, limited to the frame, unless a place is given.
  static float zeroPlace(float given, float length, float lo, float hi) {
    if (given >= 0.0f) return given;
    return length * std::min(std::max(-lo / (hi - lo), 0.0f), 1.0f);
  }

  void zeroAxes(const Curve* last, std::string_view xTitle) {
    const float px = zeroPlace(sys_.real(XCICPL), sys_.real(XINCPL), xlo_, xhi_);
    if (px > kNoPlace && last != nullptr) {
      const std::string title = entryName(last->entry);
      AxisSettings a = yAxis(*last, title);
      a.x0 = px;
      a.noLabels = true;
      drawAxis(sink_, tables_, a);
    }
    if (last == nullptr) return;
    const float py = zeroPlace(sys_.real(YCICPL), sys_.real(YINCPL), last->lo, last->hi);
    if (py > kNoPlace) {
      AxisSettings a = xAxis(xTitle);
      a.y0 = py;
      a.noLabels = true;
      drawAxis(sink_, tables_, a);
    }
  }

  void setPen(const PenDigits& pen) {
    sink_.primitive(0.0f, 0.0f, 0, kPlotPen);
    if (pen.colour != 0) sink_.primitive(0.0f, 0.0f, pen.colour, kPlotColour);
    if (pen.width != 0) sink_.primitive(0.0f, 0.0f, pen.width, kPlotWidth);
    if (pen.style != 0) sink_.primitive(0.0f, 0.0f, pen.style, kPlotStyle);
  }

  // One curve, streamed from the run-data file sample by sample.
  void drawCurve(const Curve& c) {
    const float xLength = frame_.xLength;
    const float yLength = frame_.yLength;
    sink_.primitive(xLength, yLength, c.entry, kPlotCurve);
    sink_.primitive(xlo_, xhi_, xlog_ ? 1 : 0, kPlotXRange);
    sink_.primitive(c.lo, c.hi, c.logarithmic ? 1 : 0, kPlotYRange);
    sendKeyCurve(sink_, numberOf(c));
    const bool lines = frame_.lines;
    const bool symbols = frame_.symbols;
    const int every = std::max(1, frame_.every);
    const bool split = sys_.logical(FTSPLT);
    PenDigits pen = penOf(c.settings);
    int symbol = c.settings.symbol;
    setPen(pen);
    Clipper clipper;
    RunDataReader reader(exec_);
    int count = 0;
    bool first = true;
    float previousFirst = 0.0f;
    const int xEntry = axis_.variable;
    while (reader.next()) {
      if (c.settings.run != 0 && reader.runNumber() != c.settings.run) continue;
      const float lead = reader.value(1);
      if (split && !first && lead < previousFirst) {
        clipper.reset();
        count = 0;
        symbol = nextSymbol(symbol);
        if (pen.colour != 0) {
          ++pen.colour;
          sink_.primitive(0.0f, 0.0f, pen.colour, kPlotColour);
        }
      }
      first = false;
      previousFirst = lead;
      const float fx = fraction(reader.value(xEntry), xlo_, xhi_, xlog_);
      const float fy = fraction(reader.value(c.entry), c.lo, c.hi, c.logarithmic);
      const ClipResult r = clipper.next(fx, fy);
      if (r.status == 1) sink_.primitive(r.startX * xLength, r.startY * yLength, 0, kPlotMoveDraw);
      if (r.status >= 0) {
        sink_.primitive(r.endX * xLength, r.endY * yLength, lines ? 1 : 0, kPlotMoveDraw);
      }
      // Every n-th point from the first gets the symbol when it lies in the frame.
      if (symbols && count % every == 0 && r.inside) {
        drawSymbol(sink_, fx * xLength, fy * yLength, symbol);
        sink_.primitive(fx * xLength, fy * yLength, 0, kPlotMoveDraw);
      }
      ++count;
    }
    if (c.block != 0) drawDataPoints(c);
    sendKeyCurve(sink_, 0);
  }

  void stroke(float x0, float y0, float x1, float y1) {
    sink_.primitive(x0, y0, 0, kPlotMoveDraw);
    sink_.primitive(x1, y1, 1, kPlotMoveDraw);
  }

  void drawDataPoints(const Curve& c) {
    DataBlocks& blocks = exec_.dataBlocks();
    const ListElement xe = preparedElement(tables_, axis_.variable);
    const ListElement ye = preparedElement(tables_, c.entry);
    const int xColumn = blocks.findColumn(c.block, xe.reference, xe.offset);
    const int yColumn = blocks.findColumn(c.block, ye.reference, ye.offset);
    if (xColumn < 0 || yColumn < 0) return;
    const float xLength = frame_.xLength;
    const float yLength = frame_.yLength;
    sink_.primitive(0.0f, 0.0f, 0, kPlotPen);
    const int colour = c.settings.type != 0 ? penOf(c.settings).colour : c.settings.colour;
    if (colour != 0) sink_.primitive(0.0f, 0.0f, colour, kPlotColour);
    const float h = kCharHeight;
    for (int row = blocks.rowCount(c.block) - 1; row >= 0; --row) {
      const DataPoint px = blocks.point(c.block, row, xColumn);
      const DataPoint py = blocks.point(c.block, row, yColumn);
      if (px.flag == kMissingValue || py.flag == kMissingValue) continue;
      const float x = fraction(px.value, xlo_, xhi_, xlog_) * xLength;
      const float y = fraction(py.value, c.lo, c.hi, c.logarithmic) * yLength;
      if (!(x > 0.0f && x < xLength && y > 0.0f && y < yLength)) continue;
      drawSymbol(sink_, x, y, c.settings.symbol);
      if (py.flag == kMarkedValue) {
        const float yb = std::max(y - h, 0.0f);
        const float yt = std::min(y + h, yLength);
        stroke(x - 0.1f * h, yb, x + 0.1f * h, yb);
        stroke(x, yb, x, yt);
        stroke(x - 0.1f * h, yt, x + 0.1f * h, yt);
      }
      if (px.flag == kMarkedValue) {
        const float xl = std::max(x - h, 0.0f);
        const float xr = std::min(x + h, xLength);
        stroke(xl, y - 0.1f * h, xl, y + 0.1f * h);
        stroke(xl, y, xr, y);
        stroke(xr, y - 0.1f * h, xr, y + 0.1f * h);
      }
    }
  }

  // The run title above the frame, cut into lines from its end so that the last line may be
  // short and the first stands at the top.
  void drawTitle() {
    std::string_view text = sys_.title();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    if (text.empty()) return;
    const int per = std::max(1, frame_.titleChars);
    const auto n = static_cast<int>(text.size());
    const int lastCount = (n - 1) % per + 1;
    const int lines = (n - lastCount) / per + 1;
    const float top = frame_.yLength + 0.4f * kCharHeight;
    for (int k = 0; k < lines; ++k) {
      const int from = k * per;
      const int count = k == lines - 1 ? lastCount : per;
      const float y = top + 1.4f * kCharHeight * static_cast<float>(lines - 1 - k);
      drawText(sink_, kCharHeight, y,
               text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count)),
               kCharHeight, 0);
    }
  }

  // A plot of very many curves honours an interrupt between its axes, as its curves do
  // while they read the run data: the host is asked at every kAxesPerPoll-th axis.
  bool interrupted() {
    static constexpr int kAxesPerPoll = 16;
    if (++axesSincePoll_ >= kAxesPerPoll) {
      axesSincePoll_ = 0;
      exec_.host().eatMessages();
    }
    return exec_.interruptWord != 0;
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  SystemVariables& sys_;
  RunLog& log_;
  PlotAxisSelection& axis_;
  DevicePlotSink sink_;
  CurveSettings defaults_;
  std::vector<Curve> curves_;
  std::size_t itemStart_ = 0;
  std::int32_t dataBlock_ = 0;
  FrameSettings frame_;
  int plotNumber_ = 0;
  float xlo_ = 0.0f;
  float xhi_ = 1.0f;
  bool xlog_ = false;
  int axesSincePoll_ = 0;
};

}  // namespace

void plotCommand(Executive& exec) {
  PlotCommand(exec).run();
}

}  // namespace torv
