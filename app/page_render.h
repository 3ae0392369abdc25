// page_render.h - the C entry of the page renderer module (torv-pages.so), which torv loads
// with dlopen only when PNG or PDF pages are asked for.
#ifndef TORV_APP_PAGE_RENDER_H
#define TORV_APP_PAGE_RENDER_H

extern "C" {

// Receives the rendered bytes; returns 0 when they could not be written (the render stops).
typedef int (*TorvPageWriteFn)(void* closure, const unsigned char* data, unsigned int length);

// Renders the SVG page at svgPath as PNG (png != 0: `resolution` pixels an inch, its largest
// side at most largestSide pixels) or as PDF (png == 0, resolution 72: pixels are points),
// writing through `write`. Returns 1, or 0 with the reason in error (cut to errorSize; empty
// when the writer failed: the caller knows why).
typedef int (*TorvRenderPageFn)(const char* svgPath, int png, double resolution, double largestSide,
                                TorvPageWriteFn write, void* closure, char* error, int errorSize);
}

#endif
