// plot_gallery.cpp - index.html of the plots directory: a static page a browser opens from
// file://, reloaded by a meta refresh while the session runs. Every text on it (titles,
// command lines, file names) is user input and is escaped.
#include "plot_gallery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "page_formats.h"

namespace torv::host {
namespace {

std::string timeText(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return text;
}

// plot-NNNN.svg as the SVG writer names its pages (any number of digits).
bool isPageName(std::string_view name) {
  constexpr std::string_view kHead = "plot-", kTail = ".svg";
  if (name.size() <= kHead.size() + kTail.size() || !name.starts_with(kHead) ||
      !name.ends_with(kTail)) {
    return false;
  }
  const std::string_view digits =
      name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Newest first: by the page number, leading zeros aside (a page name holds only digits there).
bool laterName(const std::string& a, const std::string& b) {
  auto number = [](const std::string& name) {
    std::string_view digits(name);
    digits.remove_prefix(5);  // "plot-"
    digits.remove_suffix(4);  // ".svg"
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
  };
  const std::string_view x = number(a), y = number(b);
  if (x.size() != y.size()) return x.size() > y.size();
  return x != y ? x > y : a < b;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0 1em;background:#f4f4f4;color:#222}"
    "header{padding:.5em 0}h1{font-size:1.3em;margin:0}.state{margin:.2em 0;color:#555}"
    "figure.page{background:#fff;margin:0 0 1.5em;padding:.5em;border:1px solid #ccc}"
    "figcaption{margin-bottom:.4em}.title{font-weight:bold}"
    "code.command{background:#eee;padding:0 .3em;white-space:pre-wrap}"
    "time,.name{color:#555;margin-left:.5em}.links a{margin-left:.5em}"
    "img{display:block;width:900px;max-width:100%;height:auto;background:#fff}";

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
        break;
    }
  }
  return out;
}

PlotGallery::PlotGallery(std::string directory, MessageFn error)
    : directory_(std::move(directory)), error_(std::move(error)) {
  if (directory_.empty()) directory_ = ".";
  indexPath_ = directory_ == "."          ? std::string("index.html")
               : directory_.back() == '/' ? directory_ + "index.html"
                                          : directory_ + "/index.html";
  scanEarlierPages();
}

void PlotGallery::scanEarlierPages() {
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) return;  // the first write reports a directory that cannot be used
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (!isPageName(name)) continue;
    Entry entry;
    entry.name = name;
    entry.earlier = true;
    struct stat info {};
    if (::stat((directory_ + "/" + name).c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode)) continue;
      entry.time = timeText(info.st_mtime);
    }
    earlier_.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(earlier_.begin(), earlier_.end(),
            [](const Entry& a, const Entry& b) { return laterName(a.name, b.name); });
}

void PlotGallery::pageBegun(const std::string& svgPath, std::string_view title) {
  begunPath_ = svgPath;
  begunLine_ = commandLine_;
  begunTitle_.assign(title);
}

void PlotGallery::pageWritten(const std::string& svgPath, unsigned formats) {
  Entry entry;
  entry.name = baseName(svgPath);
  if (svgPath == begunPath_) {
    entry.commandLine = begunLine_;
    entry.title = begunTitle_;
  } else {
    entry.commandLine = commandLine_;
  }
  entry.time = timeText(std::time(nullptr));
  entry.formats = formats;
  pages_.push_back(std::move(entry));
  if (finished_) return;
  pending_ = true;
  if (!everWritten_ || std::chrono::steady_clock::now() - lastWrite_ >= kQuietTime) flush();
}

void PlotGallery::flush() {
  if (!pending_ || finished_) return;
  pending_ = false;
  write(true);
}

void PlotGallery::finish() {
  if (finished_) return;
  finished_ = true;
  pending_ = false;
  if (!pages_.empty()) write(false);
}

std::string PlotGallery::html(bool live) const {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  if (live) {
    out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kReloadSeconds) + "\">\n";
  }
  out += "<title>torv plots</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<header><h1>torv plots</h1>\n<p class=\"state\">";
  const std::string count = std::to_string(pages_.size()) +
                            (pages_.size() == 1 ? " page" : " pages") + " in this session";
  if (live) {
    out += "The session is running (" + count + "); this page reloads every " +
           std::to_string(kReloadSeconds) + " seconds.";
  } else {
    out += "The session has ended (" + count + ").";
  }
  out += "</p></header>\n<main>\n";

  auto figure = [&out](const Entry& entry) {
    const std::string name = escapeHtml(entry.name);
    out += "<figure class=\"page\" id=\"" + name + "\">\n<figcaption>";
    if (!entry.title.empty()) out += "<span class=\"title\">" + escapeHtml(entry.title) + "</span>";
    if (!entry.commandLine.empty()) {
      out += " <code class=\"command\">" + escapeHtml(entry.commandLine) + "</code>";
    }
    if (!entry.time.empty()) out += " <time>" + escapeHtml(entry.time) + "</time>";
    out += " <span class=\"name\">" + name + "</span><span class=\"links\">";
    out += "<a href=\"" + name + "\">SVG</a>";
    for (const PlotFormat format : {kPlotPng, kPlotPdf}) {
      if ((entry.formats & format) == 0) continue;
      const std::string other = escapeHtml(pagePathIn(entry.name, format));
      out += "<a href=\"" + other + "\">" + (format == kPlotPng ? "PNG" : "PDF") + "</a>";
    }
    out += "</span></figcaption>\n<img src=\"" + name + "\" alt=\"" +
           escapeHtml(entry.title.empty() ? entry.name : entry.title) + "\">\n</figure>\n";
  };
  for (auto page = pages_.rbegin(); page != pages_.rend(); ++page) figure(*page);
  if (!earlier_.empty()) {
    out += "<h2>Earlier pages in this directory</h2>\n";
    for (const Entry& page : earlier_) figure(page);
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

bool PlotGallery::write(bool live) {
  everWritten_ = true;
  lastWrite_ = std::chrono::steady_clock::now();
  const std::string text = html(live);
  std::string temporary, error;
  std::FILE* file = openTemporaryFor(indexPath_, temporary, error);
  bool ok = file != nullptr;
  if (ok) {
    const bool failed = std::fwrite(text.data(), 1, text.size(), file) != text.size();
    if (failed) error = std::strerror(errno);
    ok = commitTemporary(file, temporary, indexPath_, failed, error);
  }
  if (ok) {
    failureReported_ = false;  // a later failure is news again
  } else if (!failureReported_) {
    failureReported_ = true;
    error_("torv: cannot write plot gallery " + indexPath_ + ": " + error);
  }
  return ok;
}

}  // namespace torv::host
