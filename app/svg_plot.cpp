// svg_plot.cpp - the SVG writer behind the host's crtPlot.
//
// Pen attributes look as they do on the PostScript plots: the same colour table, line widths
// (0.7 pt per width step, 0.5 pt until a plot sets one) and dash patterns (in points). The page
// is the size the plot asks for, in inches, with y counted from the bottom-left as the stream
// counts it. Strokes carry the drawing; texts are repeated as invisible SVG text over their
// stroked glyphs so that a browser can select and search them.
#include "svg_plot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "host/plugin_api.h"

namespace torv::host {
namespace {

// Colours 1 to 9 (0 is black), as red, green and blue in 0..255.
constexpr std::array<const char*, 10> kColours = {
    "#000000", "#0000ff", "#008000", "#ff0000", "#800080",
    "#008080", "#808000", "#808080", "#803380", "#808033",
};

// Dash patterns in points, chosen by style mod 7; an odd list repeats as in PostScript.
struct Dash {
  int count;
  std::array<double, 6> lengths;
};
constexpr std::array<Dash, 7> kDashes = {{
    {0, {}},
    {2, {1, 3}},
    {1, {2}},
    {1, {4}},
    {1, {8}},
    {4, {6, 4, 2, 4}},
    {6, {6, 4, 2, 4, 2, 4}},
}};

constexpr double kPointsPerInch = 72.0;
constexpr double kPageDefaultWidth = 0.5;  // points, until the plot sets a width
constexpr double kWidthStep = 0.7;         // points per width step; width 0 is one step
constexpr int kWidestCode = 99;            // wider codes are drawn as this
// A page size outside this range is not a page; such a plot gets a letter-size page.
constexpr double kSmallestPage = 0.01, kLargestPage = 1000.0;
constexpr double kFarthest = 1.0e5;  // inches; points further out are drawn at this distance
constexpr int kPointsPerLine = 8;
constexpr int kPointsPerPath = 1000;
constexpr std::size_t kLongestText = 1000;
// A text of two or more characters ends the curve being drawn: a curve's own texts are its
// one-character symbols; longer texts are the plot's titles and labels.
constexpr double kCharacterAdvance = 6.0 / 7.0;
// The stroke font's capitals are one character height tall; a common font's are about 0.7 em.
constexpr double kFontSizePerHeight = 1.0 / 0.7;
constexpr int kMostFileNames = 100000;

// The key's palette: Okabe and Ito's colour-blind-safe colours without black (the frame's) and
// yellow (too faint on white), in the order a curve takes them; more curves than colours go
// round again with the next dash pattern.
constexpr std::array<const char*, 6> kPalette = {
    "#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9",
};
constexpr int kPaletteBase = 100;    // a look's colour from here on is the palette's
constexpr double kCurveWidth = 1.2;  // points: a curve's line in no width of its own
// Thinning: pixel columns of a grid four times the nominal 96 dots an inch of the page.
constexpr double kColumnsPerInch = 4.0 * 96.0;
constexpr int kMostKeyEntries = 1000;
constexpr int kMostKeyNumber = 1000000;
constexpr std::size_t kLongestKeyName = 40;
// The key's rows below the plot, in inches.
constexpr double kKeyRow = 0.2, kKeyMargin = 0.15, kKeyLine = 0.35, kKeyFont = 0.12;
constexpr double kKeyCharWidth = 0.6 * kKeyFont;  // a monospace character
constexpr double kKeyLeft = 0.3;

// Shows, over a curve, its name and the x and y of the point nearest the pointer, read back
// through the curve's frame and axis ranges (data-frame, data-x, data-y).
constexpr const char* kTooltipScript = R"JS(<script><![CDATA[
(function(){var svg=document.documentElement,tip=null;
function val(r,f){var a=r.split(' ').map(Number);if(a[2]){var l=Math.log10(a[0]);return Math.pow(10,l+f*(Math.log10(a[1])-l));}return a[0]+f*(a[1]-a[0]);}
function pts(g){if(!g.torvPoints){var p=[];g.querySelectorAll('path').forEach(function(e){var n=e.getAttribute('d').match(/-?[0-9.]+/g)||[];for(var i=0;i+1<n.length;i+=2)p.push(+n[i],+n[i+1]);});g.torvPoints=p;}return g.torvPoints;}
svg.addEventListener('mousemove',function(ev){
if(!tip){tip=document.createElementNS('http://www.w3.org/2000/svg','text');tip.setAttribute('class','tip');svg.appendChild(tip);}
var g=ev.target.closest?ev.target.closest('g.curve'):null;if(!g||!g.dataset.frame){tip.textContent='';return;}
var q=svg.createSVGPoint();q.x=ev.clientX;q.y=ev.clientY;q=q.matrixTransform(svg.getScreenCTM().inverse());
var p=pts(g),b=-1,bd=1e300;for(var i=0;i<p.length;i+=2){var d=(p[i]-q.x)*(p[i]-q.x)+(p[i+1]-q.y)*(p[i+1]-q.y);if(d<bd){bd=d;b=i;}}
if(b<0)return;var f=g.dataset.frame.split(' ').map(Number);
var x=val(g.dataset.x,(p[b]-f[0])/(f[2]-f[0])),y=val(g.dataset.y,(p[b+1]-f[1])/(f[3]-f[1]));
tip.textContent=g.dataset.name+': x = '+x.toPrecision(6)+', y = '+y.toPrecision(6);
tip.setAttribute('x',p[b]+0.05);tip.setAttribute('y',p[b+1]-0.05);});})();
]]></script>
)JS";

int digit(int value, int divisor) {
  return std::abs(value / divisor) % 10;
}

}  // namespace

SvgPlotWriter::SvgPlotWriter(std::string directory, MessageFn notice, MessageFn error)
    : directory_(std::move(directory)), notice_(std::move(notice)), error_(std::move(error)) {
  if (directory_.empty()) directory_.push_back('.');
}

SvgPlotWriter::~SvgPlotWriter() {
  finish();
}

void SvgPlotWriter::finish() {
  if (page_ == Page::kOpen) endPage();
  page_ = Page::kNone;
  keepPage_ = false;
}

int SvgPlotWriter::primitive(float x, float y, int code, int op) {
  if (op == TORV_PLOT_BEGIN) {
    beginPage(x, y);
    return 0;
  }
  if (page_ != Page::kOpen) return 0;  // nothing to draw on (no page, or it cannot be written)
  switch (op) {
    case TORV_PLOT_MOVE_DRAW:
      moveOrDraw(x, y, code != 0);
      break;
    case TORV_PLOT_END:
      if (code == TORV_PLOT_FINAL_CLOSE || code == TORV_PLOT_POSTSCRIPT_CLOSE || x != 0.0f) {
        finish();
      } else {
        closeCurve();
        closeText();
        keepPage_ = true;
      }
      break;
    case TORV_PLOT_KEY_NAME:
      addKeyCharacter(x, y, code);
      break;
    case TORV_PLOT_KEY_CURVE:
      selectKeyCurve(code);
      break;
    case TORV_PLOT_KEY_TITLE:
      titlePending_ = code > 0 && keyEntry(code) != nullptr ? code : 0;
      break;
    case TORV_PLOT_ORIGIN:
      closeCurve();
      xOffset_ = x;
      yOffset_ = y;
      break;
    case TORV_PLOT_SCALE:
      xScale_ = x;
      yScale_ = y;
      break;
    case TORV_PLOT_PEN:
      if (code == 0) {
        if (!defaultPen_) {
          setColour(0);
          setWidth(0);
          setStyle(0);
          defaultPen_ = true;
        }
      } else {
        setColour(digit(code, 1));
        setWidth(digit(code, 10));
        setStyle(digit(code, 100));
      }
      break;
    case TORV_PLOT_COLOUR:
      setColour(digit(code, 1));
      break;
    case TORV_PLOT_WIDTH:
      setWidth(code);
      break;
    case TORV_PLOT_STYLE:
      setStyle(code);
      break;
    case TORV_PLOT_TEXT:
      if (code == -1) {
        endText(x, y);
      } else {
        beginText(x, y, code);
      }
      break;
    case TORV_PLOT_CHARACTER:
      addCharacter(x, y, code);
      break;
    case TORV_PLOT_CURVE:
      closeCurve();
      curvePending_ = true;
      inCurve_ = true;
      curveEntry_ = code;
      xLow_ = xHigh_ = yLow_ = yHigh_ = 0.0f;
      xLog_ = yLog_ = false;
      xLength_ = x;
      yLength_ = y;
      if (!toPage(0.0f, 0.0f, frameX0_, frameY0_) || !toPage(x, y, frameX1_, frameY1_)) {
        frameX0_ = frameY0_ = frameX1_ = frameY1_ = 0.0;
      }
      break;
    case TORV_PLOT_X_RANGE:
      xLow_ = x;
      xHigh_ = y;
      xLog_ = code == 1;
      break;
    case TORV_PLOT_Y_RANGE:
      yLow_ = x;
      yHigh_ = y;
      yLog_ = code == 1;
      break;
    default:
      break;  // the analysis plots' further information changes nothing drawn
  }
  return 0;
}

void SvgPlotWriter::resetPlotState() {
  closeText();
  closeCurve();
  traces_.clear();
  plotKeyFrom_ = key_.size();
  ranked_ = true;
  titlePending_ = titleCurve_ = 0;
  xOffset_ = yOffset_ = 0.0;
  xScale_ = yScale_ = 1.0;
  haveCurrent_ = false;
  needMove_ = true;
}

void SvgPlotWriter::beginPage(float width, float height) {
  if (page_ == Page::kOpen && keepPage_) {
    keepPage_ = false;
    resetPlotState();
    return;
  }
  // A plot begun without the previous one ended: the previous page is complete.
  if (page_ == Page::kOpen) endPage();
  keepPage_ = false;
  page_ = Page::kNone;
  double w = width, h = height;
  if (!std::isfinite(w) || !std::isfinite(h) || w < kSmallestPage || h < kSmallestPage ||
      w > kLargestPage || h > kLargestPage) {
    w = 8.5;
    h = 11.0;
  }
  if (!openNextFile()) {
    page_ = Page::kUnwritable;
    return;
  }
  page_ = Page::kOpen;
  pageWidth_ = w;
  pageHeight_ = h;
  keyBand_ = 0.0;
  key_.clear();
  widthChangedOnPage_ = false;
  pathOpen_ = false;
  curvePending_ = curveOpen_ = false;
  textOpen_ = false;
  resetPlotState();
  // The header waits for the plot's key, which says how much room the page needs below.
  headerPending_ = true;
}

void SvgPlotWriter::writeHeader() {
  headerPending_ = false;
  keyBand_ = keyBandHeight();
  const double w = pageWidth_, h = pageHeight_ + keyBand_;
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" ");
  put("width=\"");
  putNumber(w);
  put("in\" height=\"");
  putNumber(h);
  put("in\" viewBox=\"0 0 ");
  putNumber(w);
  put(" ");
  putNumber(h);
  put("\">\n<style>text{fill:#000;fill-opacity:0;font-family:monospace}");
  put("text.key{fill-opacity:1;font-family:sans-serif}text.tip{fill-opacity:1;font-size:0.14px;"
      "font-family:sans-serif;");
  put("paint-order:stroke;stroke:#fff;stroke-width:0.03px}g.curve path{pointer-events:stroke}");
  put("</style>\n");
  put(kTooltipScript);
  put("<rect x=\"0\" y=\"0\" width=\"");
  putNumber(w);
  put("\" height=\"");
  putNumber(h);
  put("\" fill=\"#ffffff\"/>\n<g fill=\"none\" stroke-linecap=\"round\" ");
  put("stroke-linejoin=\"round\">\n");
}

bool SvgPlotWriter::openNextFile() {
  for (int tries = 0; tries < kMostFileNames; ++tries, ++nextNumber_) {
    char name[32];
    std::snprintf(name, sizeof name, "plot-%04d.svg", nextNumber_);
    std::string path = directory_ == "."          ? std::string(name)
                       : directory_.back() == '/' ? directory_ + name
                                                  : directory_ + "/" + name;
    // Exclusive creation: an existing file of that name is never touched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (!openFailureReported_) {
        error_("torv: cannot write plots in directory " + directory_ + ": " + std::strerror(errno) +
               "; plots are not saved");
        openFailureReported_ = true;
      }
      return false;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
      const int saved = errno;
      ::close(fd);
      ::unlink(path.c_str());
      if (!openFailureReported_) {
        error_("torv: cannot write plot file " + path + ": " + std::strerror(saved));
        openFailureReported_ = true;
      }
      return false;
    }
    ++nextNumber_;
    file_ = file;
    path_ = std::move(path);
    writeFailed_ = false;
    openFailureReported_ = false;  // a later failure is news again
    if (pageBegun_) pageBegun_(path_);
    return true;
  }
  if (!openFailureReported_) {
    error_("torv: no free plot file name left in directory " + directory_ +
           "; plots are not saved");
    openFailureReported_ = true;
  }
  return false;
}

void SvgPlotWriter::endPage() {
  closeText();
  closeCurve();
  if (headerPending_) writeHeader();
  drawKey();
  put("</g>\n</svg>\n");
  bool ok = !writeFailed_;
  if (std::fflush(file_) != 0 && ok) {
    ok = false;
    error_("torv: cannot write plot file " + path_ + ": " + std::strerror(errno));
  }
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error_("torv: cannot write plot file " + path_ + ": " + std::strerror(errno));
  }
  file_ = nullptr;
  page_ = Page::kNone;
  if (ok) {
    lastWritten_ = path_;
    ++pagesWritten_;
    notice_("Plot written to " + path_);
    if (pageWritten_) pageWritten_(path_);
  } else {
    ::unlink(path_.c_str());  // an incomplete file is not a plot
  }
}

bool SvgPlotWriter::toPage(float x, float y, double& px, double& py) const {
  const double sx = (static_cast<double>(x) + xOffset_) * xScale_;
  const double sy = (static_cast<double>(y) + yOffset_) * yScale_;
  if (!std::isfinite(sx) || !std::isfinite(sy)) return false;
  px = std::clamp(sx, -kFarthest, kFarthest);
  py = pageHeight_ - std::clamp(sy, -kFarthest, kFarthest);
  return true;
}

void SvgPlotWriter::moveOrDraw(float x, float y, bool draw) {
  double px = 0, py = 0;
  const bool valid = toPage(x, y, px, py);
  if (inCurve_ && !textOpen_) {
    if (!valid) {
      // A point that is not a number lifts the pen: the line resumes at the next good point.
      const std::size_t slot = keySlot_;
      if (slot < traces_.size()) {
        flushColumn(traces_[slot]);
        traces_[slot].penDown = false;
      }
      return;
    }
    thinnedPoint(px, py, draw);
    return;
  }
  if (!valid) {
    haveCurrent_ = false;
    needMove_ = true;
    return;
  }
  if (!draw || !haveCurrent_) {
    emitMove(px, py);
    return;
  }
  emitDraw(currentLook(), px, py);
}

// A curve's point: lines are kept per pixel column, a column written when the line leaves it.
void SvgPlotWriter::thinnedPoint(double px, double py, bool draw) {
  const std::size_t slot = keySlot_;
  if (traces_.size() <= slot) traces_.resize(slot + 1);
  Trace& t = traces_[slot];
  const Look look = currentLook();
  const long column = static_cast<long>(std::floor(px * kColumnsPerInch));
  if (!draw || !t.penDown) {
    // A move to where the line stands (a run plot's next segment, the pen back after a
    // symbol) does not break the line.
    if (t.penDown && std::fabs(px - t.penX) < 1e-7 && std::fabs(py - t.penY) < 1e-7) return;
    flushColumn(t);
    t.penDown = true;
    t.penX = px;
    t.penY = py;
    t.nextIndex = 1;
    const Vertex start{px, py, 0};
    t.column = Column{true, column, look, start, start, start, start};
    return;
  }
  const Vertex v{px, py, t.nextIndex++};
  Column& c = t.column;
  if (c.active && c.column == column && c.look == look) {
    c.last = v;
    if (py < c.low.y) c.low = v;
    if (py > c.high.y) c.high = v;
  } else {
    flushColumn(t);
    t.column = Column{true, column, look, v, v, v, v};
  }
  t.penX = px;
  t.penY = py;
}

// Writes the kept vertices of a column in the order they came: the first, the lowest and the
// highest, the last. The polyline's first vertex (index 0) only places the pen.
void SvgPlotWriter::flushColumn(Trace& trace) {
  Column& c = trace.column;
  if (!c.active) return;
  c.active = false;
  std::array<Vertex, 4> kept = {c.first, c.low, c.high, c.last};
  std::sort(kept.begin(), kept.end(),
            [](const Vertex& a, const Vertex& b) { return a.index < b.index; });
  long written = -1;
  for (const Vertex& v : kept) {
    if (v.index == written) continue;
    written = v.index;
    if (v.index == 0) {
      trace.lastOut = v;
      trace.haveLastOut = true;
      continue;
    }
    if (!trace.haveLastOut) {
      trace.lastOut = v;
      trace.haveLastOut = true;
      continue;
    }
    if (!haveCurrent_ || currentX_ != trace.lastOut.x || currentY_ != trace.lastOut.y) {
      emitMove(trace.lastOut.x, trace.lastOut.y);
    }
    emitDraw(c.look, v.x, v.y);
    trace.lastOut = v;
  }
  const std::size_t slot = static_cast<std::size_t>(&trace - traces_.data());
  if (slot > 0 && slot <= key_.size() && !key_[slot - 1].lookKnown) {
    key_[slot - 1].look = c.look;
    key_[slot - 1].lookKnown = true;
  }
}

void SvgPlotWriter::flushTraces() {
  for (Trace& t : traces_) {
    flushColumn(t);
    t.penDown = false;
    t.haveLastOut = false;
  }
}

void SvgPlotWriter::emitMove(double px, double py) {
  currentX_ = px;
  currentY_ = py;
  haveCurrent_ = true;
  needMove_ = true;
}

void SvgPlotWriter::emitDraw(const Look& look, double px, double py) {
  if (pathOpen_ && (pathPoints_ >= kPointsPerPath || !(look == pathLook_))) closePath();
  if (!pathOpen_) {
    openCurveGroupIfPending();
    put("<path ");
    putStrokeAttributes(look);
    put(" d=\"");
    pathOpen_ = true;
    pathLook_ = look;
    pathPoints_ = 0;
    needMove_ = true;
  }
  if (needMove_) {
    put(pathPoints_ == 0 ? "M" : "\nM");
    putNumber(currentX_);
    put(" ");
    putNumber(currentY_);
    needMove_ = false;
  }
  put(++pathPoints_ % kPointsPerLine == 0 ? "\nL" : " L");
  putNumber(px);
  put(" ");
  putNumber(py);
  currentX_ = px;
  currentY_ = py;
}

void SvgPlotWriter::putColour(int colour) {
  if (colour >= kPaletteBase) {
    put(kPalette[static_cast<std::size_t>(colour - kPaletteBase) % kPalette.size()]);
  } else {
    put(kColours[static_cast<std::size_t>(std::clamp(colour, 0, 9))]);
  }
}

void SvgPlotWriter::putStrokeAttributes(const Look& look) {
  const double points = look.width != 0       ? kWidthStep * look.width
                        : look.curve          ? kCurveWidth
                        : widthChangedOnPage_ ? kWidthStep
                                              : kPageDefaultWidth;
  put("stroke=\"");
  putColour(look.colour);
  put("\" stroke-width=\"");
  putNumber(points / kPointsPerInch, 5);
  const Dash& dash = kDashes[static_cast<std::size_t>(look.style % 7)];
  if (dash.count > 0) {
    put("\" stroke-dasharray=\"");
    for (int i = 0; i < dash.count; ++i) {
      if (i > 0) put(" ");
      putNumber(dash.lengths[static_cast<std::size_t>(i)] / kPointsPerInch, 5);
    }
  }
  put("\"");
}

void SvgPlotWriter::closePath() {
  if (!pathOpen_) return;
  put("\"/>\n");
  pathOpen_ = false;
  needMove_ = true;
}

void SvgPlotWriter::openCurveGroupIfPending() {
  if (!curvePending_) return;
  curvePending_ = false;
  curveOpen_ = true;
  // An axis end that is not a number is named as such, never written as "nan" or "inf".
  auto end = [](float value) {
    if (!std::isfinite(value)) return std::string("(undefined)");
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::string(text);
  };
  const KeyEntry* entry = keyCurve_ > 0 ? keyEntry(keyCurve_) : nullptr;
  std::string name;
  if (entry != nullptr && !entry->name.empty()) {
    name = entry->name;
    if (curveEntry_ > 0) name += " (PREPARE entry " + std::to_string(curveEntry_) + ")";
  } else {
    name = "Curve of PREPARE entry " + std::to_string(curveEntry_);
  }
  const std::string title = name + ": x from " + end(xLow_) + " to " + end(xHigh_) +
                            (xLog_ ? " (log)" : "") + ", y from " + end(yLow_) + " to " +
                            end(yHigh_) + (yLog_ ? " (log)" : "");
  put("<g class=\"curve\"");
  // What the pointer's tooltip needs to read a point back: the frame and the axis ranges.
  const bool readable = std::isfinite(xLow_) && std::isfinite(xHigh_) && std::isfinite(yLow_) &&
                        std::isfinite(yHigh_) && frameX1_ != frameX0_ && frameY1_ != frameY0_;
  if (readable) {
    put(" data-name=\"");
    putEscaped(entry != nullptr && !entry->name.empty() ? entry->name : name);
    put("\" data-frame=\"");
    putNumber(frameX0_);
    put(" ");
    putNumber(frameY0_);
    put(" ");
    putNumber(frameX1_);
    put(" ");
    putNumber(frameY1_);
    put("\" data-x=\"");
    put(end(xLow_) + " " + end(xHigh_) + (xLog_ ? " 1" : " 0"));
    put("\" data-y=\"");
    put(end(yLow_) + " " + end(yHigh_) + (yLog_ ? " 1" : " 0"));
    put("\"");
  }
  put("><title>");
  putEscaped(title);
  put("</title>\n");
}

void SvgPlotWriter::closeCurve() {
  flushTraces();
  closePath();
  curvePending_ = false;
  inCurve_ = false;
  keyCurve_ = 0;
  keySlot_ = 0;
  keyRank_ = -1;
  if (!curveOpen_) return;
  put("</g>\n");
  curveOpen_ = false;
}

// ---- the key ----

void SvgPlotWriter::addKeyCharacter(float number, float order, int code) {
  if (!std::isfinite(number) || number < 1.0f || number > static_cast<float>(kMostKeyNumber)) {
    return;
  }
  const int n = static_cast<int>(number);
  KeyEntry* entry = keyEntry(n);
  if (entry == nullptr) {
    if (key_.size() >= static_cast<std::size_t>(kMostKeyEntries)) return;
    KeyEntry added;
    added.number = n;
    added.order =
        std::isfinite(order) && order > 0.0f && order < 1.0e9f ? static_cast<int>(order) : 0;
    key_.push_back(std::move(added));
    entry = &key_.back();
    ranked_ = false;
  }
  if (code >= 32 && code <= 126 && entry->name.size() < kLongestKeyName) {
    entry->name.push_back(static_cast<char>(code));
  }
}

SvgPlotWriter::KeyEntry* SvgPlotWriter::keyEntry(int number) {
  // Curves are numbered 1, 2, ... in the order their names came: look there first.
  const std::size_t guess = plotKeyFrom_ + static_cast<std::size_t>(std::max(number, 1) - 1);
  if (guess < key_.size() && key_[guess].number == number) return &key_[guess];
  for (std::size_t i = plotKeyFrom_; i < key_.size(); ++i) {
    if (key_[i].number == number) return &key_[i];
  }
  return nullptr;
}

// The palette goes to the plot's curves in the order of the PREPARE list (the curve order
// where they have no place in it).
void SvgPlotWriter::rankKey() {
  ranked_ = true;
  std::vector<std::size_t> order;
  for (std::size_t i = plotKeyFrom_; i < key_.size(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const KeyEntry& x = key_[a];
    const KeyEntry& y = key_[b];
    return x.order != y.order ? x.order < y.order : x.number < y.number;
  });
  for (std::size_t r = 0; r < order.size(); ++r) key_[order[r]].rank = static_cast<int>(r);
}

void SvgPlotWriter::selectKeyCurve(int number) {
  if (number <= 0 || keyEntry(number) == nullptr) {
    // The curve's drawing is over: what follows is the plot's own.
    if (keyCurve_ > 0 && !curvePending_ && !curveOpen_) {
      flushTraces();
      inCurve_ = false;
    } else if (keyCurve_ > 0) {
      closeCurve();
    }
    keyCurve_ = 0;
    keySlot_ = 0;
    keyRank_ = -1;
    return;
  }
  keyRank_ = rankOf(number);
  KeyEntry* entry = keyEntry(number);
  keyCurve_ = number;
  keySlot_ = static_cast<std::size_t>(entry - key_.data()) + 1;
  inCurve_ = true;
  entry->drawn = true;
}

SvgPlotWriter::Look SvgPlotWriter::currentLook() const {
  Look look{colour_, width_, style_, false};
  const int rank = textOpen_ && titleCurve_ > 0 ? titleRank_ : (inCurve_ ? keyRank_ : -1);
  if (rank < 0) return look;
  const int palette = static_cast<int>(kPalette.size());
  if (colour_ == 0) {
    look.colour = kPaletteBase + rank % palette;
    // Once the colours are used up, the next round of curves is dashed.
    if (style_ == 0 && !textOpen_) look.style = (rank / palette) % 6;
  }
  look.curve = !textOpen_;
  return look;
}

int SvgPlotWriter::rankOf(int number) {
  if (!ranked_) rankKey();
  const KeyEntry* entry = keyEntry(number);
  return entry != nullptr ? entry->rank : -1;
}

void SvgPlotWriter::keyLayout(int& columns, double& columnWidth) const {
  std::size_t longest = 1;
  for (const KeyEntry& e : key_) longest = std::max(longest, e.name.size());
  columnWidth = kKeyLine + 0.1 + kKeyCharWidth * static_cast<double>(longest) + 0.3;
  columns = std::max(1, static_cast<int>((pageWidth_ - kKeyLeft) / columnWidth));
}

double SvgPlotWriter::keyBandHeight() const {
  if (key_.empty()) return 0.0;
  int columns = 1;
  double width = 0.0;
  keyLayout(columns, width);
  const auto rows = (static_cast<int>(key_.size()) + columns - 1) / columns;
  return 2.0 * kKeyMargin + kKeyRow * rows;
}

// Below the plot: for every curve drawn, a stretch of its line and its name.
void SvgPlotWriter::drawKey() {
  if (key_.empty() || keyBand_ <= 0.0) return;
  closePath();
  if (!ranked_) rankKey();
  int columns = 1;
  double columnWidth = 0.0;
  keyLayout(columns, columnWidth);
  const int palette = static_cast<int>(kPalette.size());
  int place = 0;
  bool opened = false;
  for (const KeyEntry& e : key_) {
    if (!e.drawn) continue;
    const double top = pageHeight_ + kKeyMargin + kKeyRow * (place / columns);
    if (top + kKeyRow > pageHeight_ + keyBand_ + 1e-9) break;  // no room left on this page
    if (!opened) {
      put("<g class=\"key\">\n");
      opened = true;
    }
    const double left = kKeyLeft + columnWidth * (place % columns);
    const double middle = top + kKeyRow / 2.0;
    Look look = e.look;
    if (!e.lookKnown) {
      look = Look{kPaletteBase + e.rank % palette, 0, (e.rank / palette) % 6, true};
    }
    put("<path ");
    putStrokeAttributes(look);
    put(" d=\"M");
    putNumber(left);
    put(" ");
    putNumber(middle);
    put(" L");
    putNumber(left + kKeyLine);
    put(" ");
    putNumber(middle);
    // Text of a fraction of a unit is laid out badly by some renderers: this one is written
    // a hundred times larger and scaled down.
    put("\"/>\n<text class=\"key\" transform=\"scale(0.01)\" x=\"");
    putNumber(100.0 * (left + kKeyLine + 0.1), 2);
    put("\" y=\"");
    putNumber(100.0 * (middle + 0.35 * kKeyFont), 2);
    put("\" font-size=\"");
    putNumber(100.0 * kKeyFont, 2);
    put("\" xml:space=\"preserve\">");
    putEscaped(e.name);
    put("</text>\n");
    ++place;
  }
  if (opened) put("</g>\n");
}

void SvgPlotWriter::setColour(int colour) {
  colour = std::abs(colour) % 10;
  if (colour == colour_) return;
  closePath();
  colour_ = colour;
  if (colour != 0) defaultPen_ = false;
}

void SvgPlotWriter::setWidth(int width) {
  width = std::clamp(width, 0, kWidestCode);
  if (width == width_) return;
  closePath();
  width_ = width;
  widthChangedOnPage_ = true;
  if (width != 0) defaultPen_ = false;
}

void SvgPlotWriter::setStyle(int style) {
  style = std::abs(style % 1000);
  if (style == style_) return;
  closePath();
  style_ = style;
  if (style != 0) defaultPen_ = false;
}

void SvgPlotWriter::beginText(float length, float height, int direction) {
  closeText();
  // Without a key, a longer text ends the curve; with one, the stream says where it ends.
  if (keyCurve_ == 0 && std::isfinite(length) && std::isfinite(height) &&
      std::fabs(length) >= 1.5 * kCharacterAdvance * std::fabs(height)) {
    closeCurve();
  }
  titleCurve_ = titlePending_;
  titleRank_ = titleCurve_ > 0 ? rankOf(titleCurve_) : -1;
  titlePending_ = 0;
  textOpen_ = true;
  textHasOrigin_ = false;
  textDirection_ = direction == 1 ? 1 : 0;
  textLength_ = length;
  textHeight_ = height;
  text_.clear();
}

void SvgPlotWriter::addCharacter(float x, float y, int code) {
  if (!textOpen_) return;
  if (!textHasOrigin_) {
    textX_ = x;
    textY_ = y;
    textHasOrigin_ = true;
  }
  // The plot symbols (codes below 32) and codes without a printable character are no text;
  // a blank keeps its place.
  if (code < 32 || code > 126) return;
  if (text_.size() < kLongestText) text_.push_back(static_cast<char>(code));
}

void SvgPlotWriter::endText(float x, float y) {
  if (!textOpen_) return;
  textOpen_ = false;
  titleCurve_ = 0;
  if (text_.find_first_not_of(' ') == std::string::npos) return;
  double px = 0, py = 0;
  if (!toPage(x, y, px, py) && !(textHasOrigin_ && toPage(textX_, textY_, px, py))) return;
  const bool vertical = textDirection_ == 1;
  const double along = vertical ? yScale_ : xScale_;
  const double across = vertical ? xScale_ : yScale_;
  const double size = std::fabs(textHeight_ * across) * kFontSizePerHeight;
  const double length = std::fabs(textLength_ * along);
  // Text of no size (a plot scaled to nothing) has no place to be selected.
  if (!std::isfinite(size) || size < 1e-4) return;
  closePath();
  openCurveGroupIfPending();  // a curve's symbols belong to it
  put("<text x=\"");
  putNumber(px);
  put("\" y=\"");
  putNumber(py);
  put("\" font-size=\"");
  putNumber(std::min(size, kFarthest));
  if (std::isfinite(length) && length > 0.0) {
    put("\" textLength=\"");
    putNumber(std::min(length, kFarthest));
    put("\" lengthAdjust=\"spacingAndGlyphs");
  }
  if (vertical) {
    put("\" transform=\"rotate(-90 ");
    putNumber(px);
    put(" ");
    putNumber(py);
    put(")");
  }
  put("\" xml:space=\"preserve\">");
  putEscaped(text_);
  put("</text>\n");
}

void SvgPlotWriter::closeText() {
  if (textOpen_) closePath();  // a title's strokes are not the next line's
  textOpen_ = false;
  titleCurve_ = 0;
  text_.clear();
}

void SvgPlotWriter::put(std::string_view text) {
  if (headerPending_) writeHeader();
  if (writeFailed_ || file_ == nullptr || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    writeFailed_ = true;
    error_("torv: cannot write plot file " + path_ + ": " + std::strerror(errno) +
           "; the plot is not saved");
  }
}

void SvgPlotWriter::putNumber(double value, int decimals) {
  char buffer[48];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  char* end = result.ptr;
  // Trailing zeros say nothing; "-0" is 0.
  char* dot = std::find(buffer, end, '.');
  if (dot != end) {
    while (end > dot + 1 && end[-1] == '0') --end;
    if (end == dot + 1) end = dot;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text == "-0") text = "0";
  put(text);
}

void SvgPlotWriter::putEscaped(std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        break;
    }
    if (entity == nullptr) continue;
    put(text.substr(from, i - from));
    put(entity);
    from = i + 1;
  }
  put(text.substr(from));
}

}  // namespace torv::host
