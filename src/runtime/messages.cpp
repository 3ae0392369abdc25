// messages.cpp - message routines, line routing, paging and the abort path.
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_callbacks.h"
#include "runtime/format.h"
#include "runtime/record_units.h"

namespace torv {

namespace {

std::string_view trimTrailingBlanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

}  // namespace

MessageLayer::MessageLayer(TableSpace& tables, SystemVariables& sys, RecordUnits& units,
                           const HostCallbacks& host)
    : tables_(tables), sys_(sys), units_(units), host_(host) {
  header_ = "TORV Runtime Exec **************************************        Page";
}

std::string& MessageLayer::buffer() {
  // Deeper nesting than the buffers allow would mean a runaway recursion; reuse the last.
  const int level = depth_ < kBufferLevels - 1 ? depth_ : kBufferLevels - 1;
  std::string& b = buffers_[static_cast<std::size_t>(level)];
  ++depth_;
  b.clear();
  return b;
}

void MessageLayer::format(std::string& out, std::string_view templ, Word value1, Word value2) {
  if (!formatTemplate(out, templ, value1, value2, tables_)) {
    plainLine("Unknown option in \"ZZSCNF\": System error");
    abort();
  }
}

void MessageLayer::messageLine(std::string_view templ, Word value1, Word value2, bool display,
                               bool isError) {
  if (isError) {
    errorFlag_ = true;
    ++errorCount_;
  }
  std::string& text = buffer();
  format(text, templ, value1, value2);
  line(text, display);
  releaseBuffer();
}

void MessageLayer::error(std::string_view templ, Word value1, Word value2) {
  messageLine(templ, value1, value2, true, true);
}

void MessageLayer::note(std::string_view templ, Word value1, Word value2) {
  messageLine(templ, value1, value2, true, false);
}

void MessageLayer::print(std::string_view templ, Word value1, Word value2) {
  messageLine(templ, value1, value2, false, false);
}

void MessageLayer::writeUnitRecords(int unit, std::string_view text) {
  // Each record: a leading blank, then up to 130 characters; longer lines continue.
  // The record is built in this level's own buffer: opening the unit may report through
  // here (a nested line), which must not write over the record being written.
  std::string& record = buffer();
  std::size_t pos = 0;
  do {
    std::string_view piece = text.substr(pos, kHostWidth);
    record.assign(1, ' ');
    record.append(piece);
    units_.writeText(unit, record);
    pos += kHostWidth;
  } while (pos < text.size());
  releaseBuffer();
}

void MessageLayer::line(std::string_view rawText, bool display) {
  const std::string_view text = trimTrailingBlanks(rawText);
  pageCheck(1);
  const int prn = sys_.integer(PRN);
  const int dis = sys_.integer(DIS);
  const bool shown = display || sys_.logical(HVDPRN);
  if (prn != 6) writeUnitRecords(prn, text);
  if (prn == 6 || (dis == 6 && shown)) host_.outputLine(text.substr(0, kHostWidth));
  if (dis != prn && shown && dis != 6) writeUnitRecords(dis, text);
  host_.eatMessages();
}

void MessageLayer::plainLine(std::string_view rawText) {
  const std::string_view text = trimTrailingBlanks(rawText);
  pageCheck(1);
  const int prn = sys_.integer(PRN);
  const int dis = sys_.integer(DIS);
  if (prn == 6 || dis == 6) host_.outputLine(text.substr(0, kHostWidth));
  std::string& rec = buffer();
  rec.assign(1, ' ');
  rec.append(text);
  if (prn != 6) units_.writeText(prn, rec);
  if (dis != 6 && dis != prn) units_.writeText(dis, rec);
  releaseBuffer();
}

void MessageLayer::printRecord(std::string_view rawText) {
  const std::string_view text = trimTrailingBlanks(rawText);
  pageCheck(1);
  const int prn = sys_.integer(PRN);
  std::string& rec = buffer();
  rec.assign(1, ' ');
  rec.append(text);
  if (prn == 6) {
    host_.outputLine(text.substr(0, kHostWidth));
  } else {
    units_.writeText(prn, rec);
  }
  releaseBuffer();
}

void MessageLayer::setHeader(std::string_view header68) {
  header_.assign(header68.substr(0, kHeaderLength));
  header_.resize(kHeaderLength, ' ');
}

void MessageLayer::pageCheck(int lines) {
  lineCounter_ += lines;
  if (!paging_ || lineCounter_ <= kLinesPerPage) return;
  const int prn = sys_.integer(PRN);
  auto emit = [&](std::string_view record) {
    while (!record.empty() && record.back() == ' ') record.remove_suffix(1);
    if (prn == 6) {
      host_.outputLine(record.substr(0, kHostWidth));
    } else {
      units_.writeText(prn, record);
    }
  };
  if (pageCounter_ > 0) {
    if (sys_.logical(NPBPRN)) return;
    emit("\f");
  }
  ++pageCounter_;
  std::string& rec = buffer();
  char number[16];
  std::snprintf(number, sizeof number, "%4d", pageCounter_ % 10000);
  rec.assign(1, ' ');
  rec.append(header_);
  rec.append(number);
  emit(rec);
  // The title: its first NCTPRN characters without trailing groups of four blanks, in
  // records of TCWPRN characters.
  std::string_view title = sys_.title();
  int count = sys_.integer(NCTPRN);
  if (count < 0) count = 0;
  if (count > SystemVariables::kTitleLength) count = SystemVariables::kTitleLength;
  while (count >= 4 && title.substr(static_cast<std::size_t>(count - 4), 4) == "    ") count -= 4;
  int width = sys_.integer(TCWPRN);
  if (width <= 0) width = 80;
  int titleRecords = 0;
  for (int pos = 0; pos < count; pos += width) {
    const int n = std::min(width, count - pos);
    rec.assign(1, ' ');
    rec.append(title.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
    emit(rec);
    ++titleRecords;
  }
  emit("");
  releaseBuffer();
  lineCounter_ = titleRecords + lines;
}

void MessageLayer::abort() {
  if (!aborting_) {
    aborting_ = true;
    host_.abort();
  }
  units_.flushFilesQuietly();
  std::fputs("TORV runtime aborted\n", stderr);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

}  // namespace torv
