// page_formats.cpp - PNG and PDF pages rendered from the SVG pages by librsvg onto cairo
// surfaces. Each file is written under a hidden temporary name and renamed when complete, so a
// failed render or write never leaves a partial file under the page's name.
#include "page_formats.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace torv::host {
namespace {

// The largest side of a PNG page in pixels: a page of the largest size the SVG writer takes
// (1000 inches) would otherwise ask for an image far beyond what cairo can hold.
constexpr double kLargestPngSide = 8000.0;
constexpr int kTemporaryTries = 100;

const char* extensionOf(PlotFormat format) {
  switch (format) {
    case kPlotPng:
      return ".png";
    case kPlotPdf:
      return ".pdf";
    default:
      return ".svg";
  }
}

const char* nameOf(PlotFormat format) {
  return format == kPlotPng ? "PNG" : format == kPlotPdf ? "PDF" : "SVG";
}

// Where cairo's stream writers put their bytes: the temporary file, with the first failure.
struct Sink {
  std::FILE* file = nullptr;
  int error = 0;
};

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  Sink& sink = *static_cast<Sink*>(closure);
  if (sink.error != 0) return CAIRO_STATUS_WRITE_ERROR;
  if (length > 0 && std::fwrite(data, 1, length, sink.file) != length) {
    sink.error = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Takes the message out of a GError and frees it.
std::string takeMessage(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

struct HandleDeleter {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Draws the document over the whole of `surface` (width by height in its own units).
bool renderOnto(RsvgHandle* handle, cairo_surface_t* surface, double width, double height,
                std::string& error) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(cairo_surface_status(surface));
    return false;
  }
  Context context(cairo_create(surface));
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  GError* failure = nullptr;
  if (rsvg_handle_render_document(handle, context.get(), &viewport, &failure) == FALSE) {
    error = takeMessage(failure, "the page cannot be drawn");
    return false;
  }
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(cairo_status(context.get()));
    return false;
  }
  return true;
}

}  // namespace

bool parsePlotFormats(std::string_view list, unsigned& formats, std::string& error) {
  unsigned found = kPlotSvg;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string word(item);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "svg") {
      found |= kPlotSvg;
    } else if (word == "png") {
      found |= kPlotPng;
    } else if (word == "pdf") {
      found |= kPlotPdf;
    } else {
      error = "option --plot-format takes svg, png and pdf, comma-separated (not " +
              std::string(list) + ")";
      return false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  formats = found;
  return true;
}

std::string pagePathIn(const std::string& svgPath, PlotFormat format) {
  std::string path = svgPath;
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0)
    path.resize(path.size() - 4);
  return path + extensionOf(format);
}

std::FILE* openTemporaryFor(const std::string& finalPath, std::string& temporary,
                            std::string& error) {
  const std::size_t slash = finalPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  static unsigned counter = 0;
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    temporary = directory + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(++counter);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
      error = std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return nullptr;
    }
    return file;
  }
  error = "no free temporary file name";
  return nullptr;
}

bool commitTemporary(std::FILE* file, const std::string& temporary, const std::string& finalPath,
                     bool failed, std::string& error) {
  bool ok = !failed;
  auto fail = [&](int code) {
    if (ok) error = std::strerror(code);
    ok = false;
  };
  if (std::fflush(file) != 0) fail(errno);
  if (ok && ::fsync(::fileno(file)) != 0 && errno != EINVAL) fail(errno);
  if (std::fclose(file) != 0) fail(errno);
  if (ok && std::rename(temporary.c_str(), finalPath.c_str()) != 0) fail(errno);
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

PageConverter::PageConverter(unsigned formats, MessageFn notice, MessageFn error)
    : formats_(formats | kPlotSvg), notice_(std::move(notice)), error_(std::move(error)) {}

unsigned PageConverter::convert(const std::string& svgPath) {
  unsigned written = kPlotSvg;
  for (const PlotFormat format : {kPlotPng, kPlotPdf}) {
    if ((formats_ & format) == 0) continue;
    bool& reported = format == kPlotPng ? pngFailureReported_ : pdfFailureReported_;
    std::string error;
    const std::string path = pagePathIn(svgPath, format);
    if (write(svgPath, format, error)) {
      written |= format;
      reported = false;  // a later failure is news again
      notice_("Plot written to " + path);
    } else if (!reported) {
      reported = true;
      error_("torv: cannot write plot file " + path + ": " + error + "; " + nameOf(format) +
             " pages are not saved until one can be");
    }
  }
  return written;
}

bool PageConverter::write(const std::string& svgPath, PlotFormat format, std::string& error) {
  GError* failure = nullptr;
  Handle handle(rsvg_handle_new_from_file(svgPath.c_str(), &failure));
  if (!handle) {
    error = "cannot read " + svgPath + ": " + takeMessage(failure, "not an SVG page");
    return false;
  }
  // At 72 pixels an inch the page's pixels are PDF points.
  const double resolution = format == kPlotPng ? kPngResolution : 72.0;
  rsvg_handle_set_dpi(handle.get(), resolution);
  double width = 0.0, height = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) == FALSE ||
      !std::isfinite(width) || !std::isfinite(height) || width <= 0.0 || height <= 0.0) {
    error = "the page " + svgPath + " has no size";
    return false;
  }

  const std::string finalPath = pagePathIn(svgPath, format);
  std::string temporary;
  Sink sink;
  sink.file = openTemporaryFor(finalPath, temporary, error);
  if (sink.file == nullptr) return false;

  bool ok = true;
  if (format == kPlotPng) {
    const double shrink = std::min(1.0, kLargestPngSide / std::max(width, height));
    const int columns = std::max(1, static_cast<int>(std::lround(width * shrink)));
    const int rows = std::max(1, static_cast<int>(std::lround(height * shrink)));
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows));
    ok = renderOnto(handle.get(), surface.get(), columns, rows, error);
    if (ok) {
      const cairo_status_t status =
          cairo_surface_write_to_png_stream(surface.get(), writeToSink, &sink);
      if (status != CAIRO_STATUS_SUCCESS) {
        ok = false;
        error = sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status);
      }
    }
  } else {
    Surface surface(cairo_pdf_surface_create_for_stream(writeToSink, &sink, width, height));
    ok = renderOnto(handle.get(), surface.get(), width, height, error);
    cairo_surface_finish(surface.get());  // the PDF's last bytes go out here
    if (ok && (sink.error != 0 || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)) {
      ok = false;
      error = sink.error != 0 ? std::strerror(sink.error)
                              : cairo_status_to_string(cairo_surface_status(surface.get()));
    }
  }
  return commitTemporary(sink.file, temporary, finalPath, !ok, error);
}

}  // namespace torv::host

#if defined(__SANITIZE_ADDRESS__)
// librsvg lays out its texts with fontconfig, whose process-wide configuration and font cache
// are made once and never freed: not a leak of this program's, so the leak checker of a
// sanitizer build is told to pass over them.
// (The executables export it for the sanitizer's run-time to find.)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
// Without the table of suppressions used at every exit: a clean run says nothing.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
