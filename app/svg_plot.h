// svg_plot.h - turns the executive's plot primitive stream (the calls it hands to crtPlot) into
// SVG files: one file per page, written while the stream arrives.
#ifndef TORV_APP_SVG_PLOT_H
#define TORV_APP_SVG_PLOT_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace torv::host {

// One writer serves a whole session. Pages are numbered plot-0001.svg, plot-0002.svg, ... in the
// plots directory; a name that already exists is skipped, so no earlier plot is overwritten.
// Memory does not grow with the number of points: every point goes to the file as it comes.
class SvgPlotWriter {
 public:
  using MessageFn = std::function<void(std::string_view)>;
  using PageFn = std::function<void(const std::string& path)>;

  // `notice` receives "Plot written to NAME" for every completed page; `error` receives the
  // failures (a directory that cannot be written, a failed write), each reported once.
  SvgPlotWriter(std::string directory, MessageFn notice, MessageFn error);
  ~SvgPlotWriter();
  SvgPlotWriter(const SvgPlotWriter&) = delete;
  SvgPlotWriter& operator=(const SvgPlotWriter&) = delete;

  // One primitive call: x, y in inches, code and op as the executive passes them. Returns 0.
  int primitive(float x, float y, int code, int op);

  // Observers of the pages: `begun` when a page's file is made, `written` after its
  // notice, once the file is complete and closed. Either may be empty.
  void observePages(PageFn begun, PageFn written) {
    pageBegun_ = std::move(begun);
    pageWritten_ = std::move(written);
  }

  // Completes an open page (also a kept one): the end of the session.
  void finish();

  // The path of the last page written completely (empty before the first).
  const std::string& lastWritten() const { return lastWritten_; }
  int pagesWritten() const { return pagesWritten_; }

 private:
  enum class Page { kNone, kOpen, kUnwritable };

  void beginPage(float width, float height);
  void endPage();
  bool openNextFile();
  void resetPlotState();

  void moveOrDraw(float x, float y, bool draw);
  void closePath();
  void openCurveGroupIfPending();
  void closeCurve();
  void setColour(int colour);
  void setWidth(int width);
  void setStyle(int style);
  void beginText(float length, float height, int direction);
  void addCharacter(float x, float y, int code);
  void endText(float x, float y);
  void closeText();

  // Page coordinates (inches from the top-left, as SVG counts them) of a stream point.
  bool toPage(float x, float y, double& px, double& py) const;

  void put(std::string_view text);
  void putNumber(double value, int decimals = 4);
  void putEscaped(std::string_view text);

  std::string directory_;
  MessageFn notice_;
  MessageFn error_;
  PageFn pageBegun_;
  PageFn pageWritten_;

  // The page and its file.
  Page page_ = Page::kNone;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool writeFailed_ = false;
  bool openFailureReported_ = false;
  int nextNumber_ = 1;
  bool keepPage_ = false;  // the last plot ended with x = 0: the next one continues this page
  double pageHeight_ = 0.0;

  // Offsets and scales of the current plot.
  double xOffset_ = 0.0, yOffset_ = 0.0, xScale_ = 1.0, yScale_ = 1.0;

  // Pen attributes: colour, width and style codes as the stream set them, and the drawn width.
  int colour_ = 0, width_ = 0, style_ = 0;
  bool defaultPen_ = true;
  bool widthChangedOnPage_ = false;

  // The path being written and the pen's position (page coordinates).
  bool pathOpen_ = false;
  bool needMove_ = true;
  bool haveCurrent_ = false;
  double currentX_ = 0.0, currentY_ = 0.0;
  int pathPoints_ = 0;

  // The curve being drawn (operations 11 to 13); its group opens at its first drawing.
  bool curvePending_ = false;
  bool curveOpen_ = false;
  int curveEntry_ = 0;
  float xLow_ = 0, xHigh_ = 0, yLow_ = 0, yHigh_ = 0;
  bool xLog_ = false, yLog_ = false;

  // The text being collected between its two operations 9.
  bool textOpen_ = false;
  bool textHasOrigin_ = false;
  int textDirection_ = 0;
  float textLength_ = 0, textHeight_ = 0;
  float textX_ = 0, textY_ = 0;
  std::string text_;

  std::string lastWritten_;
  int pagesWritten_ = 0;
};

}  // namespace torv::host

#endif
