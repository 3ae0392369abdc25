// plot_gallery.h - the plots directory's index.html: every page newest first with its title,
// the command line that drew it and the time, reloading itself in the browser while torv runs.
#ifndef TORV_APP_PLOT_GALLERY_H
#define TORV_APP_PLOT_GALLERY_H

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torv::host {

// Text made safe for HTML element content and quoted attribute values: & < > " ' become
// entities, control characters blanks.
std::string escapeHtml(std::string_view text);

// One gallery serves a session. The page is written (to a temporary, then renamed) when a plot
// page is complete, at most once a second while pages come faster (each write lists them all)
// and at the latest when the executive comes back to the host, and a last time at the end of
// the session without its reload.
// Pages already in the directory when the session starts (plot-NNNN.svg) are listed after
// this session's, with their file times; index.html is not touched by a session without plots.
class PlotGallery {
 public:
  using MessageFn = std::function<void(std::string_view)>;

  // Seconds between reloads while the session runs.
  static constexpr int kReloadSeconds = 2;
  // The shortest time between two writes while pages come.
  static constexpr std::chrono::milliseconds kQuietTime{1000};

  PlotGallery(std::string directory, MessageFn error);
  // A session left on any way finishes the page: it never keeps reloading.
  ~PlotGallery() { finish(); }
  PlotGallery(const PlotGallery&) = delete;
  PlotGallery& operator=(const PlotGallery&) = delete;

  // The command line the host is handing to the executive now.
  void noteCommandLine(std::string_view line) { commandLine_.assign(line); }

  // A page's file was made: it was drawn by the current command line, under `title`.
  void pageBegun(const std::string& svgPath, std::string_view title);

  // A page is complete (with the further formats written, kPlot* bits): the page is rewritten
  // unless it was a moment ago.
  void pageWritten(const std::string& svgPath, unsigned formats);

  // The executive has come back: pages not yet listed are listed now.
  void flush();

  // The session is over: the page is rewritten without its reload (when it was written at all).
  void finish();

  // The page's text; `live` adds the reload. For the tests.
  std::string html(bool live) const;

  const std::string& indexPath() const { return indexPath_; }

 private:
  struct Entry {
    std::string name;  // the SVG file's name inside the directory
    std::string title;
    std::string commandLine;
    std::string time;
    unsigned formats = 0;
    bool earlier = false;  // found in the directory at the start
  };

  void scanEarlierPages();
  bool write(bool live);

  std::string directory_;
  std::string indexPath_;
  MessageFn error_;
  std::string commandLine_;
  std::string begunPath_, begunLine_, begunTitle_;
  std::vector<Entry> pages_;    // this session's, oldest first
  std::vector<Entry> earlier_;  // newest first
  bool finished_ = false;
  bool pending_ = false;  // pages written since the last write of the page
  std::chrono::steady_clock::time_point lastWrite_{};
  bool everWritten_ = false;
  bool failureReported_ = false;
};

}  // namespace torv::host

#endif
