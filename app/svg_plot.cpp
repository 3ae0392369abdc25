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
      curveEntry_ = code;
      xLow_ = xHigh_ = yLow_ = yHigh_ = 0.0f;
      xLog_ = yLog_ = false;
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
  pageHeight_ = h;
  widthChangedOnPage_ = false;
  pathOpen_ = false;
  curvePending_ = curveOpen_ = false;
  textOpen_ = false;
  resetPlotState();

  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" ");
  put("width=\"");
  putNumber(w);
  put("in\" height=\"");
  putNumber(h);
  put("in\" viewBox=\"0 0 ");
  putNumber(w);
  put(" ");
  putNumber(h);
  put("\">\n<style>text{fill:#000;fill-opacity:0;font-family:monospace}</style>\n");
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
  if (!toPage(x, y, px, py)) {
    // A point that is not a number lifts the pen: the line resumes at the next good point.
    haveCurrent_ = false;
    needMove_ = true;
    return;
  }
  if (!draw || !haveCurrent_) {
    currentX_ = px;
    currentY_ = py;
    haveCurrent_ = true;
    needMove_ = true;
    return;
  }
  if (pathOpen_ && pathPoints_ >= kPointsPerPath) closePath();
  if (!pathOpen_) {
    openCurveGroupIfPending();
    const double points =
        width_ == 0 ? (widthChangedOnPage_ ? kWidthStep : kPageDefaultWidth) : kWidthStep * width_;
    put("<path stroke=\"");
    put(kColours[static_cast<std::size_t>(colour_)]);
    put("\" stroke-width=\"");
    putNumber(points / kPointsPerInch, 5);
    const Dash& dash = kDashes[static_cast<std::size_t>(style_ % 7)];
    if (dash.count > 0) {
      put("\" stroke-dasharray=\"");
      for (int i = 0; i < dash.count; ++i) {
        if (i > 0) put(" ");
        putNumber(dash.lengths[static_cast<std::size_t>(i)] / kPointsPerInch, 5);
      }
    }
    put("\" d=\"");
    pathOpen_ = true;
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
  const std::string title = "Curve of PREPARE entry " + std::to_string(curveEntry_) + ": x from " +
                            end(xLow_) + " to " + end(xHigh_) + (xLog_ ? " (log)" : "") +
                            ", y from " + end(yLow_) + " to " + end(yHigh_) +
                            (yLog_ ? " (log)" : "");
  put("<g class=\"curve\"><title>");
  putEscaped(title);
  put("</title>\n");
}

void SvgPlotWriter::closeCurve() {
  closePath();
  curvePending_ = false;
  if (!curveOpen_) return;
  put("</g>\n");
  curveOpen_ = false;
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
  if (std::isfinite(length) && std::isfinite(height) &&
      std::fabs(length) >= 1.5 * kCharacterAdvance * std::fabs(height)) {
    closeCurve();
  }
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
  textOpen_ = false;
  text_.clear();
}

void SvgPlotWriter::put(std::string_view text) {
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
