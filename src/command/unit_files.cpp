// unit_files.cpp - numbered record-oriented file units on buffered stdio streams.
//
// Each open unit owns one FILE* opened for update. Sequential files end after the last
// record written, so the first write after a read, rewind or backspace cuts the file at
// the current position; later writes simply append in the stream's buffer.
//
// While writing, the unit keeps the ends of the records that may still sit in the stream's
// buffer. When a write fails, the bytes that did reach the file are known from its size, so
// the file can be cut back to the end of the last record written whole: a reader then sees
// complete records only, and a later append starts on a record boundary.
#include "command/unit_files.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace torv {

namespace {

// Big enough that a logged run costs few system calls.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// Without a file size to check against (devices), no record may claim more than this.
constexpr std::uint32_t kMaxUncheckedRecord = 64u * 1024u * 1024u;

int lastError() {
  return errno != 0 ? errno : EIO;
}

void putLength(unsigned char* out, std::uint32_t n) {
  out[0] = static_cast<unsigned char>(n & 0xFFu);
  out[1] = static_cast<unsigned char>((n >> 8) & 0xFFu);
  out[2] = static_cast<unsigned char>((n >> 16) & 0xFFu);
  out[3] = static_cast<unsigned char>((n >> 24) & 0xFFu);
}

std::uint32_t getLength(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Opens path with flags, refusing FIFOs and sockets (no seeking, and a FIFO would block
// the open) and directories. Returns the descriptor or -1 with errno set.
int openSeekable(const std::string& path, int flags, struct stat* st) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  int refusal = 0;
  if (::fstat(fd, st) != 0) {
    refusal = lastError();
  } else if (S_ISDIR(st->st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(st->st_mode) && !S_ISCHR(st->st_mode) && !S_ISBLK(st->st_mode)) {
    refusal = ESPIPE;
  } else {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refusal = lastError();
  }
  if (refusal != 0) {
    ::close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

bool permissionRefused(int err) {
  return err == EACCES || err == EROFS || err == EPERM;
}

// The record ends written since the last one known to be in the file, oldest first: a queue
// that, unlike std::deque, takes no memory until a unit writes.
class RecordEnds {
 public:
  bool empty() const { return head_ == ends_.size(); }
  off_t front() const { return ends_[head_]; }
  off_t back() const { return ends_.back(); }
  void push_back(off_t end) { ends_.push_back(end); }
  void pop_front() {
    if (++head_ == ends_.size()) {
      clear();
    } else if (head_ >= 64 && 2 * head_ >= ends_.size()) {
      // The ends still waiting are moved down, so the store stays within twice the window.
      ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    ends_.clear();
    head_ = 0;
  }
  const off_t* begin() const { return ends_.data() + head_; }
  const off_t* end() const { return ends_.data() + ends_.size(); }

 private:
  std::vector<off_t> ends_;
  std::size_t head_ = 0;
};

}  // namespace

struct UnitFiles::Unit {
  enum class Mode { Idle, Reading, Writing };

  std::FILE* fp = nullptr;
  std::string name;
  UnitForm form = UnitForm::Formatted;
  bool scratch = false;
  bool writable = false;
  bool regular = false;
  // Set by an end-of-file read or an end-file: the unit then sits after the end mark, and
  // a backspace only steps back over that mark, so a following write appends.
  bool afterEndMark = false;
  Mode mode = Mode::Idle;
  off_t cachedSize = -1;   // valid only while nothing written is buffered
  int error = 0;           // code of the write failure the unit is in
  off_t writePos = 0;      // stream position while writing
  off_t durableEnd = 0;    // a record end known to have reached the file
  RecordEnds pendingEnds;  // later record ends, possibly still buffered
  dev_t device = 0;
  ino_t inode = 0;
  std::unique_ptr<char[]> buffer;
  char* line = nullptr;  // getdelim's buffer, reused across reads
  std::size_t lineCapacity = 0;

  Unit() = default;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  ~Unit() { std::free(line); }

  bool isOpen() const { return fp != nullptr; }

  // A write failed: drop what is buffered, cut the file after the last record that reached
  // it whole, and refuse writes from now on.
  void fail(int code) {
    error = code;
    ::__fpurge(fp);
    std::clearerr(fp);
    off_t cut = durableEnd;
    struct stat st;
    if (regular && ::fstat(::fileno(fp), &st) == 0) {
      if (st.st_size < cut) cut = st.st_size;
      for (off_t end : pendingEnds) {
        if (end <= st.st_size && end > cut) cut = end;
      }
      if (st.st_size > cut && ::ftruncate(::fileno(fp), cut) == 0) st.st_size = cut;
      cachedSize = st.st_size;
      seekTo(st.st_size < cut ? st.st_size : cut);
    } else {
      cachedSize = -1;
      mode = Mode::Idle;
    }
    pendingEnds.clear();
    errno = code;
  }

  // Writes out what is buffered; a failure puts the unit in error.
  bool flushWrites() {
    if (mode != Mode::Writing) return error == 0;
    if (std::fflush(fp) != 0) {
      fail(lastError());
      return false;
    }
    if (!pendingEnds.empty()) durableEnd = pendingEnds.back();
    pendingEnds.clear();
    return error == 0;
  }

  // Drops buffered data (written out or read ahead) so the descriptor's offset is the
  // stream position; needed before switching direction, seeking back or truncating. A plain
  // seek is not enough: the stream may keep read-ahead data for a target inside its buffer,
  // which a truncation makes stale.
  bool settle(off_t* pos) {
    if (mode == Mode::Writing && !flushWrites()) return false;
    *pos = ftello(fp);
    if (*pos < 0 || std::fflush(fp) != 0 || fseeko(fp, *pos, SEEK_SET) != 0) return false;
    mode = Mode::Idle;
    return true;
  }

  bool seekTo(off_t pos) {
    if (fseeko(fp, pos, SEEK_SET) != 0) return false;
    mode = Mode::Idle;
    return true;
  }

  // Cuts the file at pos, the settled stream position. Read-ahead taken before the cut
  // may still hold the bytes beyond it, so it is dropped before the stream is repositioned.
  bool truncateAt(off_t pos) {
    if (regular && ::ftruncate(::fileno(fp), pos) != 0) return false;
    cachedSize = pos;
    return std::fflush(fp) == 0 && seekTo(pos);
  }

  off_t fileSize() {
    if (cachedSize < 0) {
      struct stat st;
      if (::fstat(::fileno(fp), &st) != 0) return -1;
      cachedSize = st.st_size;
    }
    return cachedSize;
  }

  bool beginRead() {
    if (mode == Mode::Writing) {
      off_t pos;
      if (!settle(&pos)) return false;
    }
    mode = Mode::Reading;
    return true;
  }

  bool beginWrite() {
    if (!writable) {
      errno = EBADF;
      return false;
    }
    if (error != 0) {
      errno = error;
      return false;
    }
    if (mode != Mode::Writing) {
      off_t pos;
      if (!settle(&pos)) return false;
      if (fileSize() > pos && !truncateAt(pos)) {
        fail(lastError());
        return false;
      }
      mode = Mode::Writing;
      writePos = pos;
      durableEnd = pos;
      pendingEnds.clear();
    }
    afterEndMark = false;
    cachedSize = -1;
    return true;
  }

  bool put(const void* data, std::size_t bytes) {
    return bytes == 0 || std::fwrite(data, 1, bytes, fp) == bytes;
  }

  IoResult write(const void* data, std::size_t bytes) {
    if (!beginWrite()) return IoResult::Error;
    if (form == UnitForm::Formatted) {
      if (!put(data, bytes) || std::fputc('\n', fp) == EOF) {
        fail(lastError());
        return IoResult::Error;
      }
      recordWritten(static_cast<off_t>(bytes) + 1);
      return IoResult::Ok;
    }
    if (bytes > UINT32_MAX) {
      errno = EFBIG;
      return IoResult::Error;
    }
    unsigned char length[4];
    putLength(length, static_cast<std::uint32_t>(bytes));
    if (!put(length, 4) || !put(data, bytes) || !put(length, 4)) {
      fail(lastError());
      return IoResult::Error;
    }
    recordWritten(static_cast<off_t>(bytes) + 8);
    return IoResult::Ok;
  }

  // Ends further back than the stream's buffer can hold have been handed to the file.
  void recordWritten(off_t bytes) {
    writePos += bytes;
    pendingEnds.push_back(writePos);
    while (pendingEnds.front() + static_cast<off_t>(kStreamBuffer) < writePos) {
      durableEnd = pendingEnds.front();
      pendingEnds.pop_front();
    }
  }

  IoResult readLine(std::string& out) {
    // getdelim keeps bytes after a NUL and scans the stream buffer in bulk.
    ssize_t got = ::getdelim(&line, &lineCapacity, '\n', fp);
    if (got < 0) {
      out.clear();
      if (std::ferror(fp)) return IoResult::Error;
      afterEndMark = true;
      return IoResult::EndOfFile;
    }
    std::size_t n = static_cast<std::size_t>(got);
    if (n > 0 && line[n - 1] == '\n') --n;  // a last line without its newline is still a record
    if (n > 0 && line[n - 1] == '\r') --n;
    out.assign(line, n);
    afterEndMark = false;
    return IoResult::Ok;
  }

  IoResult readFramed(std::string& out) {
    off_t start = ftello(fp);
    if (start < 0) return IoResult::Error;
    unsigned char length[4];
    std::size_t got = std::fread(length, 1, 4, fp);
    if (got == 0 && std::feof(fp) && !std::ferror(fp)) {
      afterEndMark = true;
      return IoResult::EndOfFile;
    }
    if (got == 4) {
      std::uint32_t n = getLength(length);
      bool plausible;
      if (regular) {
        off_t size = fileSize();
        plausible = size >= 0 && size - start >= 8 && static_cast<off_t>(n) <= size - start - 8;
      } else {
        plausible = n <= kMaxUncheckedRecord;
      }
      if (plausible) {
        out.resize(n);
        unsigned char trailer[4];
        if ((n == 0 || std::fread(out.data(), 1, n, fp) == n) &&
            std::fread(trailer, 1, 4, fp) == 4 && getLength(trailer) == n) {
          afterEndMark = false;
          return IoResult::Ok;
        }
      }
    }
    // Leave the unit at the start of the bad record rather than somewhere inside it.
    out.clear();
    std::clearerr(fp);
    seekTo(start);
    return IoResult::Error;
  }

  IoResult read(std::string& out) {
    if (!beginRead()) return IoResult::Error;
    return form == UnitForm::Formatted ? readLine(out) : readFramed(out);
  }

  // Start of the text line that ends at pos (its newline just before pos, or pos at the end
  // of a last line without one).
  bool lineStartBefore(off_t pos, off_t* start) {
    off_t end = pos;
    char last;
    if (!seekTo(end - 1) || std::fread(&last, 1, 1, fp) != 1) return false;
    if (last == '\n') --end;
    std::array<char, 4096> chunk;
    while (end > 0) {
      off_t len = end < static_cast<off_t>(chunk.size()) ? end : static_cast<off_t>(chunk.size());
      off_t from = end - len;
      if (!seekTo(from) || std::fread(chunk.data(), 1, static_cast<std::size_t>(len), fp) !=
                               static_cast<std::size_t>(len)) {
        return false;
      }
      for (off_t i = len; i > 0; --i) {
        if (chunk[static_cast<std::size_t>(i - 1)] == '\n') {
          *start = from + i;
          return true;
        }
      }
      end = from;
    }
    *start = 0;
    return true;
  }

  bool frameStartBefore(off_t pos, off_t* start) {
    if (pos < 8) return false;
    unsigned char length[4];
    if (!seekTo(pos - 4) || std::fread(length, 1, 4, fp) != 4) return false;
    std::uint32_t n = getLength(length);
    if (static_cast<off_t>(n) > pos - 8) return false;
    off_t from = pos - 8 - static_cast<off_t>(n);
    if (!seekTo(from) || std::fread(length, 1, 4, fp) != 4 || getLength(length) != n) return false;
    *start = from;
    return true;
  }

  bool backspace() {
    off_t pos;
    if (!settle(&pos)) return false;
    std::clearerr(fp);
    if (afterEndMark) {
      afterEndMark = false;
      return true;
    }
    if (pos == 0) return true;
    off_t start = pos;
    bool found =
        form == UnitForm::Formatted ? lineStartBefore(pos, &start) : frameStartBefore(pos, &start);
    std::clearerr(fp);
    if (!found) {
      seekTo(pos);
      return false;
    }
    return seekTo(start);
  }

  bool rewind() {
    flushWrites();
    std::clearerr(fp);
    afterEndMark = false;
    error = 0;
    return seekTo(0);
  }

  bool seekEnd() {
    flushWrites();
    std::clearerr(fp);
    afterEndMark = false;
    if (fseeko(fp, 0, SEEK_END) != 0) return false;
    mode = Mode::Idle;
    return true;
  }

  bool endFile() {
    if (!writable) return false;
    off_t pos;
    if (!settle(&pos)) return false;
    if (!truncateAt(pos)) {
      fail(lastError());
      return false;
    }
    afterEndMark = true;
    return true;
  }
};

UnitFiles::UnitFiles() : units_(new Unit[kMaxUnit + 1]) {}

UnitFiles::~UnitFiles() {
  closeAll();
  delete[] units_;
}

UnitFiles::Unit* UnitFiles::slot(int unit) const {
  if (unit < 1 || unit > kMaxUnit) return nullptr;
  return &units_[unit];
}

int UnitFiles::open(int unit, std::string_view name, UnitForm form, UnitStatus status) {
  Unit* u = slot(unit);
  if (u == nullptr) return EINVAL;
  if (name.find('\0') != std::string_view::npos) return EINVAL;
  if (u->isOpen()) close(unit);
  closeError_ = 0;

  std::string path(name);
  struct stat st;
  int fd = -1;
  bool writable = true;
  errno = 0;
  switch (status) {
    case UnitStatus::Old:
    case UnitStatus::Unknown: {
      int create = status == UnitStatus::Unknown ? O_CREAT : 0;
      fd = openSeekable(path, O_RDWR | create, &st);
      if (fd < 0 && permissionRefused(errno)) {
        int firstError = errno;
        fd = openSeekable(path, O_RDONLY, &st);
        if (fd < 0) errno = firstError;
        writable = false;
      }
      break;
    }
    case UnitStatus::New:
      fd = openSeekable(path, O_RDWR | O_CREAT | O_EXCL, &st);
      break;
    case UnitStatus::Scratch:
      if (path.empty()) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec) dir = "/tmp";
        path = (dir / "torv-scratch-XXXXXX").string();
        fd = ::mkstemp(path.data());
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
          int err = lastError();
          ::close(fd);
          ::unlink(path.c_str());
          errno = err;
          fd = -1;
        }
      } else {
        // A scratch file is deleted at close, so never take over an existing file.
        fd = openSeekable(path, O_RDWR | O_CREAT | O_EXCL, &st);
      }
      break;
  }
  if (fd < 0) return lastError();

  std::FILE* fp = ::fdopen(fd, writable ? "r+b" : "rb");
  if (fp == nullptr) {
    int err = lastError();
    ::close(fd);
    if (status == UnitStatus::Scratch || status == UnitStatus::New) ::unlink(path.c_str());
    return err;
  }
  u->buffer.reset(new char[kStreamBuffer]);
  std::setvbuf(fp, u->buffer.get(), _IOFBF, kStreamBuffer);

  u->fp = fp;
  u->name = std::move(path);
  u->form = form;
  u->scratch = status == UnitStatus::Scratch;
  u->writable = writable;
  u->regular = S_ISREG(st.st_mode);
  u->afterEndMark = false;
  u->mode = Unit::Mode::Idle;
  u->cachedSize = -1;
  u->error = 0;
  u->writePos = 0;
  u->durableEnd = 0;
  u->pendingEnds.clear();
  u->device = st.st_dev;
  u->inode = st.st_ino;
  return 0;
}

bool UnitFiles::close(int unit, bool deleteFile) {
  Unit* u = slot(unit);
  if (u == nullptr || !u->isOpen()) return true;
  // The last buffered data go out before the close, so a failure can still cut the file
  // back to whole records.
  u->flushWrites();
  int failure = u->error;
  errno = 0;
  if (std::fclose(u->fp) != 0 && failure == 0) failure = lastError();
  u->fp = nullptr;
  u->error = 0;
  u->pendingEnds.clear();
  u->buffer.reset();
  std::free(u->line);
  u->line = nullptr;
  u->lineCapacity = 0;
  if ((deleteFile || u->scratch) && std::remove(u->name.c_str()) != 0 && failure == 0) {
    failure = lastError();
  }
  closeError_ = failure;
  u->name.clear();
  u->scratch = false;
  u->writable = false;
  u->afterEndMark = false;
  return failure == 0;
}

void UnitFiles::closeAll() {
  for (int unit = 1; unit <= kMaxUnit; ++unit) close(unit);
}

bool UnitFiles::isOpen(int unit) const {
  const Unit* u = slot(unit);
  return u != nullptr && u->isOpen();
}

const std::string& UnitFiles::name(int unit) const {
  static const std::string kNone;
  const Unit* u = slot(unit);
  return u != nullptr && u->isOpen() ? u->name : kNone;
}

UnitForm UnitFiles::form(int unit) const {
  const Unit* u = slot(unit);
  return u != nullptr && u->isOpen() ? u->form : UnitForm::Formatted;
}

int UnitFiles::unitOpenOn(std::string_view name) const {
  // The same file may be spelled differently ("./a.txt", "a.txt"): an existing file is
  // also matched by identity.
  struct stat st;
  bool exists = false;
  if (!name.empty() && name.find('\0') == std::string_view::npos) {
    exists = ::stat(std::string(name).c_str(), &st) == 0;
  }
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    const Unit& u = units_[unit];
    if (!u.isOpen()) continue;
    if (u.name == name) return unit;
    if (exists && u.device == st.st_dev && u.inode == st.st_ino) return unit;
  }
  return 0;
}

bool UnitFiles::fileExists(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0;
}

std::string UnitFiles::defaultName(int unit) {
  std::string digits = std::to_string(unit < 0 ? -unit : unit);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return (unit < 0 ? "fort.-" : "fort.") + digits;
}

IoResult UnitFiles::writeRecord(int unit, std::string_view text) {
  return writeRecord(unit, text.data(), text.size());
}

IoResult UnitFiles::writeRecord(int unit, const void* data, std::size_t bytes) {
  Unit* u = slot(unit);
  if (u == nullptr || !u->isOpen() || (data == nullptr && bytes != 0)) return IoResult::Error;
  return u->write(data, bytes);
}

IoResult UnitFiles::readRecord(int unit, std::string& out) {
  Unit* u = slot(unit);
  if (u == nullptr || !u->isOpen()) {
    out.clear();
    return IoResult::Error;
  }
  return u->read(out);
}

bool UnitFiles::rewind(int unit) {
  Unit* u = slot(unit);
  return u != nullptr && u->isOpen() && u->rewind();
}

bool UnitFiles::backspace(int unit) {
  Unit* u = slot(unit);
  return u != nullptr && u->isOpen() && u->backspace();
}

bool UnitFiles::endFile(int unit) {
  Unit* u = slot(unit);
  return u != nullptr && u->isOpen() && u->endFile();
}

bool UnitFiles::seekEnd(int unit) {
  Unit* u = slot(unit);
  return u != nullptr && u->isOpen() && u->seekEnd();
}

bool UnitFiles::flush(int unit) {
  Unit* u = slot(unit);
  if (u == nullptr || !u->isOpen()) return true;
  return u->flushWrites();
}

pid_t UnitFiles::lock(int unit) {
  Unit* u = slot(unit);
  if (u == nullptr || !u->isOpen() || !u->regular) return 0;
  const int fd = ::fileno(u->fp);
  struct flock want {};
  want.l_type = u->writable ? F_WRLCK : F_RDLCK;
  want.l_whence = SEEK_SET;
  want.l_start = 0;
  want.l_len = 0;  // the whole file, however it grows
  if (::fcntl(fd, F_SETLK, &want) != 0) {
    if (errno != EACCES && errno != EAGAIN) return 0;  // no locks here: nothing to hold
    struct flock held = want;
    if (::fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK && held.l_pid > 0) {
      return held.l_pid;
    }
    return -1;
  }
  // Locked, but the name may have been given to another file meanwhile (another session
  // replacing it): then the lock guards nothing anyone else would look at.
  struct stat st;
  if (::stat(u->name.c_str(), &st) != 0 || st.st_dev != u->device || st.st_ino != u->inode) {
    want.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &want);
    return -1;
  }
  return 0;
}

pid_t UnitFiles::lockHolder(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return 0;
  struct stat st;
  const int fd = openSeekable(std::string(name), O_RDONLY, &st);
  if (fd < 0) return 0;
  pid_t holder = 0;
  if (S_ISREG(st.st_mode)) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      holder = probe.l_pid > 0 ? probe.l_pid : -1;
    }
  }
  ::close(fd);
  return holder;
}

int UnitFiles::error(int unit) const {
  const Unit* u = slot(unit);
  return u != nullptr && u->isOpen() ? u->error : 0;
}

void UnitFiles::clearError(int unit) {
  Unit* u = slot(unit);
  if (u != nullptr && u->isOpen()) u->error = 0;
}

void UnitFiles::flushAll() {
  for (int unit = 1; unit <= kMaxUnit; ++unit) flush(unit);
}

}  // namespace torv
