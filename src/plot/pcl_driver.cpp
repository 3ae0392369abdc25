// pcl_driver.cpp - the PCL raster driver for laser printers: the plot is drawn into a bitmap of
// 150 dots per inch with an integer line walk, and sent at the page's end as raster rows cut
// after their last non-zero byte. It writes a byte stream to a file of its own naming
// (hplasr and the unit's last two digits), so its messages go to the standard error stream.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "exec/executive.h"
#include "plot/file_driver_rules.h"
#include "plot/file_drivers.h"
#include "plot/plot.h"
#include "plot/plot_state.h"

namespace torv {

namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
// A bitmap beyond this is no page a printer takes (a 150-dpi page of 100 by 100 inches is
// 28 Mbytes); asking for it is reported as the allocation failure it would become.
constexpr long long kMostBitmapBytes = 256LL * 1024 * 1024;

void reportWriteFailure(Executive& exec, LaserState& pcl, int code) {
  exec.messages().errorText("Error writing to plot file " + pcl.fileName +
                            " (IOSTAT = " + std::to_string(code) + ")");
}

// Closes the file; a failure to write its last bytes is reported. False on failure.
bool closeFile(Executive& exec, LaserState& pcl) {
  if (pcl.file == nullptr) return true;
  bool ok = std::ferror(pcl.file) == 0;
  int code = ok ? 0 : EIO;
  if (std::fclose(pcl.file) != 0 && ok) {
    ok = false;
    code = errno != 0 ? errno : EIO;
  }
  pcl.file = nullptr;
  if (!ok) reportWriteFailure(exec, pcl, code);
  return ok;
}

// Stops the driver after a failed write until the next begin.
void fail(Executive& exec, LaserState& pcl) {
  const int code = errno != 0 ? errno : EIO;
  std::fclose(pcl.file);  // its error is the one reported
  pcl.file = nullptr;
  reportWriteFailure(exec, pcl, code);
  pcl.disabled = true;
  pcl.pagePending = false;
  pcl.keepPage = false;
  pcl.bitmap = std::vector<std::uint8_t>();
}

bool put(Executive& exec, LaserState& pcl, const void* bytes, std::size_t n) {
  if (pcl.file == nullptr) return false;
  errno = 0;
  if (n == 0 || std::fwrite(bytes, 1, n, pcl.file) == n) return true;
  fail(exec, pcl);
  return false;
}

bool put(Executive& exec, LaserState& pcl, const std::string& text) {
  return put(exec, pcl, text.data(), text.size());
}

std::string escape(const char* body) {
  return std::string(1, kEsc) + body;
}

// The raster of the page and the end of the page; the file is then closed unless the caller
// has more to write. False after a failure, which has been reported.
bool sendPage(Executive& exec, LaserState& pcl, bool closeAfter) {
  if (!put(exec, pcl, escape("*r1A"))) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(pcl.rowBytes);
  std::string row;
  for (int r = 0; r < pcl.height; ++r) {
    const std::uint8_t* bytes = pcl.bitmap.data() + static_cast<std::size_t>(r) * rowBytes;
    std::size_t n = rowBytes;
    while (n > 1 && bytes[n - 1] == 0) --n;
    if (n == 0) n = 1;  // an all-blank row is one zero byte
    row = escape("*b") + std::to_string(n) + "W";
    const std::uint8_t zero = 0;
    if (!put(exec, pcl, row) || !put(exec, pcl, rowBytes > 0 ? bytes : &zero, n)) return false;
  }
  const std::string tail = escape("*rB") + kFormFeed;
  if (!put(exec, pcl, tail)) return false;
  pcl.pagePending = false;
  pcl.bitmap = std::vector<std::uint8_t>();
  if (!closeAfter) return true;
  errno = 0;
  if (std::fflush(pcl.file) != 0) {
    fail(exec, pcl);
    return false;
  }
  if (!closeFile(exec, pcl)) {
    pcl.disabled = true;
    return false;
  }
  return true;
}

bool openFile(Executive& exec, LaserState& pcl) {
  // Mode "w" would empty a file that a unit holds open for another use.
  if (exec.units().refuseIfOpen(pcl.fileName) != 0) return false;
  // A file this session has not written yet that exists already holds earlier plots: the new
  // pages go after them (PCL jobs follow one another in a file), and the message says so.
  bool append = pcl.appendMode;
  const bool ours = std::find(pcl.sessionFiles.begin(), pcl.sessionFiles.end(), pcl.fileName) !=
                    pcl.sessionFiles.end();
  struct stat info {};
  if (!ours && ::stat(pcl.fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    append = true;
    std::fprintf(stderr, "Appending to the existing plot file %s\n", pcl.fileName.c_str());
  }
  const char* mode = append ? "a" : "w";
  pcl.file = std::fopen(pcl.fileName.c_str(), append ? "ab" : "wb");
  if (pcl.file == nullptr) {
    std::fprintf(stderr, "Unable to open file %s with mode %s\n", pcl.fileName.c_str(), mode);
    return false;
  }
  pcl.appendMode = true;
  if (!ours) pcl.sessionFiles.push_back(pcl.fileName);
  return true;
}

void begin(Executive& exec, LaserState& pcl, float width, float height, int unit) {
  pcl.disabled = false;
  char name[32];
  std::snprintf(name, sizeof name, "hplasr%02d", ((unit % 100) + 100) % 100);
  if (!pcl.unitAnnounced || unit != pcl.lastUnit) {
    std::fprintf(stderr, "Opening new plot unit number %d as %s\n", unit, name);
    pcl.unitAnnounced = true;
    pcl.lastUnit = unit;
  }
  if (pcl.file != nullptr && pcl.fileName != name) {
    // A kept page on another file is finished there first.
    if (pcl.pagePending) sendPage(exec, pcl, true);
    closeFile(exec, pcl);
    pcl.keepPage = false;
  }
  pcl.fileName = name;
  pcl.place = PlotPlacement{};
  if (pcl.file == nullptr && !openFile(exec, pcl)) {
    pcl.disabled = true;
    pcl.pagePending = false;
    pcl.keepPage = false;
    return;
  }
  if (pcl.pagePending) {
    if (pcl.keepPage) return;  // the drawing goes on on the same bitmap
    // A plot that never ended: its page is sent before the new one begins, not lost.
    if (!sendPage(exec, pcl, false)) return;
  }
  const int dots = LaserState::kDotsPerInch;
  const long long w = static_cast<long long>(deviceUnits(width, 0, 1 << 20)) * dots;
  const long long h = static_cast<long long>(deviceUnits(height, 0, 1 << 20)) * dots;
  const long long bytes = (w + 7) / 8 * h;
  bool allocated = bytes <= kMostBitmapBytes;
  if (allocated) {
    try {
      pcl.bitmap.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    std::fprintf(stderr, "Unable to access %lld bytes of dynamic memory for plot buffer\n", bytes);
    pcl.bitmap = std::vector<std::uint8_t>();
    closeFile(exec, pcl);
    pcl.disabled = true;
    pcl.pagePending = false;
    return;
  }
  pcl.width = static_cast<int>(w);
  pcl.height = static_cast<int>(h);
  pcl.rowBytes = static_cast<int>((w + 7) / 8);
  pcl.dotX = 0;
  pcl.dotY = pcl.height > 0 ? pcl.height - 1 : 0;
  const int left = deviceUnits(7.5f - width, -(1 << 20), 1 << 20) * 720 / 2;
  const int top = deviceUnits(10.0f - height, -(1 << 20), 1 << 20) * 720 / 2;
  const std::string header = escape("E") + escape("*t") + std::to_string(dots) + "R" +
                             escape("&a") + std::to_string(left) + "H" + escape("&a") +
                             std::to_string(top) + "V";
  if (put(exec, pcl, header)) pcl.pagePending = true;
}

void setDot(LaserState& pcl, int x, int y) {
  const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(pcl.rowBytes) +
                         static_cast<std::size_t>(x / 8);
  pcl.bitmap[at] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

void moveOrDraw(LaserState& pcl, float x, float y, int code) {
  if (pcl.width <= 0 || pcl.height <= 0) return;
  const int dots = LaserState::kDotsPerInch;
  const int tx = deviceUnits((x + pcl.place.xOffset) * pcl.place.xScale * dots, 0, pcl.width - 1);
  const int fromTop =
      deviceUnits((y + pcl.place.yOffset) * pcl.place.yScale * dots, -(1 << 30), 1 << 30);
  const int ty = std::max(0, std::min(pcl.height - 1, pcl.height - fromTop));
  if (code != 0) {
    // The walk sets every dot it passes before stepping; the target is left to the segment
    // that starts there.
    int cx = pcl.dotX;
    int cy = pcl.dotY;
    const int dx = tx > cx ? tx - cx : cx - tx;
    const int dy = ty > cy ? ty - cy : cy - ty;
    const int sx = tx - cx >= 1 ? 1 : -1;
    const int sy = ty - cy >= 1 ? 1 : -1;
    int err = 0;
    if (dy < dx) {
      while (cx != tx) {
        setDot(pcl, cx, cy);
        cx += sx;
        err += dy;
        if (err > dx / 2) {
          err -= dx;
          cy += sy;
        }
      }
    } else {
      while (cy != ty) {
        setDot(pcl, cx, cy);
        cy += sy;
        err += dx;
        if (err > dy / 2) {
          err -= dy;
          cx += sx;
        }
      }
    }
  }
  pcl.dotX = tx;
  pcl.dotY = ty;
}

void end(Executive& exec, LaserState& pcl, float x, int code) {
  if (code == 9999) {
    // The printer reset ends the file; a page still held is sent before it, not lost.
    if (pcl.file == nullptr) return;
    pcl.keepPage = false;
    if (pcl.pagePending && !sendPage(exec, pcl, false)) return;
    if (put(exec, pcl, escape("E")) && closeFile(exec, pcl)) return;
    pcl.disabled = true;  // the failure has been reported
    return;
  }
  pcl.keepPage = x == 0.0f;
  if (!pcl.pagePending) return;
  if (!pcl.keepPage) {
    sendPage(exec, pcl, true);
    return;
  }
  // What is written of a kept page is on disk while the session goes on.
  errno = 0;
  if (std::fflush(pcl.file) != 0) fail(exec, pcl);
}

}  // namespace

int laserDriver(Executive& exec, float x, float y, int code, int op) {
  LaserState& pcl = exec.plot().laser;
  if (op == kPlotBegin) {
    begin(exec, pcl, x, y, code);
    return 0;
  }
  if (pcl.disabled) return 0;
  switch (op) {
    case kPlotMoveDraw:
      if (pcl.pagePending) moveOrDraw(pcl, x, y, code);
      break;
    case kPlotEnd:
      end(exec, pcl, x, code);
      break;
    case kPlotOrigin:
      pcl.place.xOffset = x;
      pcl.place.yOffset = y;
      break;
    case kPlotScale:
      pcl.place.xScale = x;
      pcl.place.yScale = y;
      break;
    default:
      break;
  }
  return 0;
}

void finishLaser(Executive& exec) {
  LaserState& pcl = exec.plot().laser;
  if (!pcl.disabled && pcl.file != nullptr) end(exec, pcl, 1.0f, 9999);
  closeFile(exec, pcl);
}

}  // namespace torv
