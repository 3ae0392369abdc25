// page_render.cpp - the page renderer torv loads only when PNG or PDF pages are asked for
// (--plot-format): an SVG page drawn by librsvg onto a cairo image or PDF surface, the bytes
// handed to the caller's writer. Kept out of torv itself, whose every start would otherwise
// load librsvg, cairo and their forty-odd libraries for nothing.
#include "page_render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Writer {
  TorvPageWriteFn write;
  void* closure;
  bool failed = false;
};

cairo_status_t writeThrough(void* closure, const unsigned char* data, unsigned int length) {
  Writer& w = *static_cast<Writer*>(closure);
  if (w.failed) return CAIRO_STATUS_WRITE_ERROR;
  if (length > 0 && w.write(w.closure, data, length) == 0) {
    w.failed = true;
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

bool render(const char* svgPath, int png, double resolution, double largestSide, Writer& writer,
            std::string& error) {
  GError* failure = nullptr;
  Handle handle(rsvg_handle_new_from_file(svgPath, &failure));
  if (!handle) {
    error = std::string("cannot read ") + svgPath + ": " + takeMessage(failure, "not an SVG page");
    return false;
  }
  rsvg_handle_set_dpi(handle.get(), resolution);
  double width = 0.0, height = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) == FALSE ||
      !std::isfinite(width) || !std::isfinite(height) || width <= 0.0 || height <= 0.0) {
    error = std::string("the page ") + svgPath + " has no size";
    return false;
  }
  if (png != 0) {
    const double shrink = std::min(1.0, largestSide / std::max(width, height));
    const int columns = std::max(1, static_cast<int>(std::lround(width * shrink)));
    const int rows = std::max(1, static_cast<int>(std::lround(height * shrink)));
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows));
    if (!renderOnto(handle.get(), surface.get(), columns, rows, error)) return false;
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface.get(), writeThrough, &writer);
    if (status != CAIRO_STATUS_SUCCESS) {
      if (!writer.failed) error = cairo_status_to_string(status);
      return false;
    }
    return true;
  }
  Surface surface(cairo_pdf_surface_create_for_stream(writeThrough, &writer, width, height));
  const bool drawn = renderOnto(handle.get(), surface.get(), width, height, error);
  cairo_surface_finish(surface.get());  // the PDF's last bytes go out here
  if (!drawn) return false;
  if (writer.failed || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    if (!writer.failed) error = cairo_status_to_string(cairo_surface_status(surface.get()));
    return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int torvRenderPage(
    const char* svgPath, int png, double resolution, double largestSide, TorvPageWriteFn write,
    void* closure, char* error, int errorSize) {
  Writer writer{write, closure};
  std::string message;
  bool ok = false;
  try {
    ok = render(svgPath, png, resolution, largestSide, writer, message);
  } catch (...) {
    message = "the page renderer failed";
  }
  if (!ok && error != nullptr && errorSize > 0)
    std::snprintf(error, errorSize, "%s", message.c_str());
  return ok ? 1 : 0;
}
