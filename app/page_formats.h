// page_formats.h - the further formats of a plot page (--plot-format): PNG and PDF files made
// from each completed SVG page with librsvg and cairo (in the module torv-pages.so, loaded on
// first use), written beside it under the same stem.
#ifndef TORV_APP_PAGE_FORMATS_H
#define TORV_APP_PAGE_FORMATS_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace torv::host {

// The formats as bits; SVG is always among them, the others are made from it.
enum PlotFormat : unsigned { kPlotSvg = 1u, kPlotPng = 2u, kPlotPdf = 4u };

// Reads a --plot-format value: svg, png and pdf, comma-separated, in any case. False with
// error set for anything else (an unknown or empty item).
bool parsePlotFormats(std::string_view list, unsigned& formats, std::string& error);

// The file beside an SVG page that holds it in another format: plot-0001.svg -> plot-0001.png.
std::string pagePathIn(const std::string& svgPath, PlotFormat format);

// Opens a new, hidden temporary file in the directory of `finalPath` for writing with
// stdio (mode 0666 less the umask, as a plain open would give). Null with error set on failure.
std::FILE* openTemporaryFor(const std::string& finalPath, std::string& temporary,
                            std::string& error);

// Flushes, syncs and closes `file`, then renames `temporary` to `finalPath`. On any failure
// (also `failed` set by the caller for an earlier write) the temporary is removed and false
// is returned with error set when it was not already; the final name is never half-written.
bool commitTemporary(std::FILE* file, const std::string& temporary, const std::string& finalPath,
                     bool failed, std::string& error);

// Renders each completed page into the further formats asked for. Every file written is
// announced as "Plot written to NAME", as the SVG pages are; a failure is reported once, and
// again only after a page of that format has been written since.
class PageConverter {
 public:
  using MessageFn = std::function<void(std::string_view)>;

  PageConverter(unsigned formats, MessageFn notice, MessageFn error);

  // Writes the further formats of one SVG page. Returns the formats written (SVG included).
  unsigned convert(const std::string& svgPath);

  unsigned formats() const { return formats_; }

  // Pixels per inch of the PNG pages.
  static constexpr double kPngResolution = 150.0;

 private:
  bool write(const std::string& svgPath, PlotFormat format, std::string& error);

  unsigned formats_;
  MessageFn notice_;
  MessageFn error_;
  bool pngFailureReported_ = false;
  bool pdfFailureReported_ = false;
  // The renderer module's entry, loaded at the first page asked for in PNG or PDF (torv does
  // not load librsvg and cairo otherwise), or why it could not be.
  void* render_ = nullptr;
  std::string loadError_;
};

}  // namespace torv::host

#endif
