// page_formats.cpp - PNG and PDF pages rendered from the SVG pages by librsvg onto cairo
// surfaces, in the renderer module torv-pages.so, loaded when such pages are first asked for.
// Each file is written under a hidden temporary name and renamed when complete, so a failed
// render or write never leaves a partial file under the page's name.
#include "page_formats.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "page_render.h"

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

// Where the renderer's bytes go: the temporary file, with the first failure.
struct Sink {
  std::FILE* file = nullptr;
  int error = 0;
};

int writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  Sink& sink = *static_cast<Sink*>(closure);
  if (sink.error != 0) return 0;
  if (length > 0 && std::fwrite(data, 1, length, sink.file) != length) {
    sink.error = errno != 0 ? errno : EIO;
    return 0;
  }
  return 1;
}

// The renderer module: beside the running program (torv and torv-pages.so are built and
// installed side by side), or where the build says for the tests.
std::string rendererPath() {
#ifdef TORV_PAGE_MODULE_PATH
  return TORV_PAGE_MODULE_PATH;
#else
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "torv-pages.so";
  std::string path(self, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "torv-pages.so";
#endif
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
  if (render_ == nullptr) {
    if (!loadError_.empty()) {
      error = loadError_;
      return false;
    }
    const std::string path = rendererPath();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? ::dlsym(module, "torvRenderPage") : nullptr;
    if (entry == nullptr) {
      const char* why = ::dlerror();
      loadError_ = "cannot load the page renderer " + path + ": " + (why != nullptr ? why : "");
      error = loadError_;
      return false;
    }
    render_ = reinterpret_cast<void*>(entry);
  }
  const std::string finalPath = pagePathIn(svgPath, format);
  std::string temporary;
  Sink sink;
  sink.file = openTemporaryFor(finalPath, temporary, error);
  if (sink.file == nullptr) return false;
  // At 72 pixels an inch the page's pixels are PDF points.
  const bool png = format == kPlotPng;
  char reason[512] = "";
  const auto render = reinterpret_cast<TorvRenderPageFn>(render_);
  const bool ok = render(svgPath.c_str(), png ? 1 : 0, png ? kPngResolution : 72.0, kLargestPngSide,
                         writeToSink, &sink, reason, sizeof reason) != 0;
  if (!ok) error = sink.error != 0 ? std::strerror(sink.error) : std::string(reason);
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
