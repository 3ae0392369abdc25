// svg_plot.h - turns the executive's plot primitive stream (the calls it hands to crtPlot) into
// SVG files: one file per page, written while the stream arrives.
#ifndef TORV_APP_SVG_PLOT_H
#define TORV_APP_SVG_PLOT_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::host {

// One writer serves a whole session. Pages are numbered plot-0001.svg, plot-0002.svg, ... in the
// plots directory; a name that already exists is skipped, so no earlier plot is overwritten.
// Memory does not grow with the number of points: every point goes to the file as it comes,
// and a curve's line is thinned to what the page can show (a pixel grid of 384 dots an inch,
// four times the nominal 96): of the points falling in one pixel column only the first, the
// last, the lowest and the highest are kept, so the drawn shape is the same at that resolution.
// A curve drawn in no colour of its own takes the next colour of a colour-blind-safe palette
// (Okabe-Ito), its axis title too, and a key below the plot names every curve.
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

  // How a stroke looks: a colour (0 to 9 the stream's table, kPaletteBase + i the key's
  // palette), a width code and a dash style; `curve` says the default width is a curve's.
  struct Look {
    int colour = 0;
    int width = 0;
    int style = 0;
    bool curve = false;
    bool operator==(const Look&) const = default;
  };
  struct Vertex {
    double x = 0.0, y = 0.0;
    long index = 0;  // order within the polyline
  };
  // One pixel column of a curve's polyline: only its first, last, lowest and highest vertices
  // are kept, so the line drawn through them covers the same pixels.
  struct Column {
    bool active = false;
    long column = 0;
    Look look;
    Vertex first, last, low, high;
  };
  // A curve's line being thinned: its pen, the last vertex written and the open column.
  struct Trace {
    bool penDown = false;  // a polyline is going on at `pen`
    bool started = false;  // its first vertex is written
    double penX = 0.0, penY = 0.0;
    Vertex lastOut;
    bool haveLastOut = false;
    long nextIndex = 0;
    bool pendingStart = false;  // the polyline's first vertex waits in the column
    Column column;
  };
  // One curve in the key: its name, place in the PREPARE list, palette rank and how it looked.
  struct KeyEntry {
    int number = 0;
    int order = 0;
    std::string name;
    int rank = 0;
    bool drawn = false;  // the plot drew (or began) this curve
    bool lookKnown = false;
    Look look;
  };

  void beginPage(float width, float height);
  void endPage();
  bool openNextFile();
  void resetPlotState();
  void writeHeader();

  void moveOrDraw(float x, float y, bool draw);
  void thinnedPoint(double px, double py, bool draw);
  void flushColumn(Trace& trace);
  void flushTraces();
  void emitVertex(const Look& look, double x, double y, bool start);
  void emitMove(double px, double py);
  void emitDraw(const Look& look, double px, double py);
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

  // The key of the plot on the page.
  void addKeyCharacter(float number, float order, int code);
  KeyEntry* keyEntry(int number);
  void rankKey();
  int rankOf(int number);  // the palette rank of a curve of this plot, -1 none
  void selectKeyCurve(int number);
  Look currentLook() const;
  void noteLook(KeyEntry& entry);
  void drawKey();
  double keyBandHeight() const;
  void keyLayout(int& columns, double& columnWidth) const;

  // Page coordinates (inches from the top-left, as SVG counts them) of a stream point.
  bool toPage(float x, float y, double& px, double& py) const;

  void put(std::string_view text);
  void putNumber(double value, int decimals = 4);
  void putEscaped(std::string_view text);
  void putColour(int colour);
  void putStrokeAttributes(const Look& look);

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
  double pageWidth_ = 0.0;
  double pageHeight_ = 0.0;
  bool headerPending_ = false;  // written at the first output, once the key's size is known
  double keyBand_ = 0.0;        // inches below the plot's own page that hold the key

  // Offsets and scales of the current plot.
  double xOffset_ = 0.0, yOffset_ = 0.0, xScale_ = 1.0, yScale_ = 1.0;

  // Pen attributes: colour, width and style codes as the stream set them, and the drawn width.
  int colour_ = 0, width_ = 0, style_ = 0;
  bool defaultPen_ = true;
  bool widthChangedOnPage_ = false;

  // The path being written and the pen's position (page coordinates).
  bool pathOpen_ = false;
  Look pathLook_;
  bool needMove_ = true;
  bool haveCurrent_ = false;
  double currentX_ = 0.0, currentY_ = 0.0;
  int pathPoints_ = 0;

  // The curve being drawn (operations 11 to 13); its group opens at its first drawing.
  bool curvePending_ = false;
  bool curveOpen_ = false;
  bool inCurve_ = false;  // between a curve's begin (or its key number) and the next origin/end
  int curveEntry_ = 0;
  float xLow_ = 0, xHigh_ = 0, yLow_ = 0, yHigh_ = 0;
  bool xLog_ = false, yLog_ = false;
  float xLength_ = 0, yLength_ = 0;
  double frameX0_ = 0, frameY0_ = 0, frameX1_ = 0, frameY1_ = 0;  // the curve's frame, page

  // The key: entries of the plots on this page, the curve drawing now, the axis title now.
  std::vector<KeyEntry> key_;
  std::vector<Trace> traces_;  // 0 a curve without a key entry, else 1 + the entry's place
  int keyCurve_ = 0;
  std::size_t keySlot_ = 0;
  int keyRank_ = -1;  // the palette ranks of the curve drawing and of the title being drawn
  int titleRank_ = -1;
  int titlePending_ = 0;
  int titleCurve_ = 0;
  bool ranked_ = true;
  std::size_t plotKeyFrom_ = 0;  // the first key entry of the plot being drawn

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
