// mat_file.cpp - MATLAB Level 4 matrix records on a byte stream.
#include "logging/mat_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace torv {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
constexpr bool kLittle = std::endian::native == std::endian::little;

// The names in a record are ours or the workspace's; anything longer than this is a damaged
// header, not a name.
constexpr std::int32_t kMaxNameBytes = 4096;

[[maybe_unused]] void reverseEach(unsigned char* bytes, std::size_t count, std::size_t size) {
  for (std::size_t i = 0; i < count; ++i) std::reverse(bytes + i * size, bytes + (i + 1) * size);
}

double elementAt(const std::vector<unsigned char>& part, std::int32_t type, std::size_t i) {
  if (matfile::elementSize(type) == 8) {
    double value = 0.0;
    std::memcpy(&value, part.data() + i * 8, 8);
    return value;
  }
  float value = 0.0F;
  std::memcpy(&value, part.data() + i * 4, 4);
  return value;
}

}  // namespace

double MatMatrix::realAt(std::size_t i) const {
  return elementAt(real, type, i);
}
double MatMatrix::imagAt(std::size_t i) const {
  return elementAt(imag, type, i);
}

MatFile::~MatFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool MatFile::create(std::string_view name) {
  if (file_ != nullptr) close();
  name_.assign(name);
  writing_ = true;
  failed_ = false;
  error_ = 0;
  if (std::remove(name_.c_str()) != 0 && errno != ENOENT) {
    error_ = errno;
    return false;
  }
  // "x": opened new; a file that appears between the removal and here is not written over.
  file_ = std::fopen(name_.c_str(), "wbx");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool MatFile::open(std::string_view name) {
  if (file_ != nullptr) close();
  name_.assign(name);
  writing_ = false;
  failed_ = false;
  error_ = 0;
  file_ = std::fopen(name_.c_str(), "rb");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  size_ = 0;
  if (std::fseek(file_, 0, SEEK_END) == 0) size_ = std::ftell(file_);
  std::rewind(file_);
  return true;
}

bool MatFile::put(const void* data, std::size_t bytes) {
  if (failed_ || file_ == nullptr) return false;
  if (bytes != 0 && std::fwrite(data, 1, bytes, file_) != bytes) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool MatFile::get(void* data, std::size_t bytes) {
  return file_ != nullptr && std::fread(data, 1, bytes, file_) == bytes;
}

bool MatFile::write(std::int32_t type, std::int32_t rows, std::int32_t columns, bool imaginary,
                    std::string_view name, const void* real, const void* imag) {
  if (!writing_ || rows < 0 || columns < 0 || (imaginary && imag == nullptr)) return false;
  std::int32_t header[5] = {type, rows, columns, imaginary ? 1 : 0,
                            static_cast<std::int32_t>(name.size() + 1)};
  if constexpr (!kLittle) reverseEach(reinterpret_cast<unsigned char*>(header), 5, 4);
  const std::size_t size = matfile::elementSize(type);
  const std::size_t bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * size;
  const char zero = 0;
  bool ok = put(header, sizeof header) && put(name.data(), name.size()) && put(&zero, 1);
  const void* parts[2] = {real, imaginary ? imag : nullptr};
  for (const void* part : parts) {
    if (part == nullptr || !ok) continue;
    if constexpr (kLittle) {
      ok = put(part, bytes);
    } else {
      std::vector<unsigned char> swapped(static_cast<const unsigned char*>(part),
                                         static_cast<const unsigned char*>(part) + bytes);
      reverseEach(swapped.data(), bytes / size, size);
      ok = put(swapped.data(), bytes);
    }
  }
  return ok;
}

bool MatFile::writeDoubles(std::string_view name, std::int32_t rows, std::int32_t columns,
                           const double* values) {
  return write(matfile::kDouble, rows, columns, false, name, values);
}

bool MatFile::writeText(std::string_view name, const std::vector<std::string>& lines) {
  std::size_t width = 0;
  for (const std::string& line : lines) width = std::max(width, line.size());
  const std::size_t rows = lines.size();
  std::vector<double> codes(rows * width, static_cast<double>(' '));
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < lines[r].size(); ++c)
      codes[c * rows + r] = static_cast<double>(static_cast<unsigned char>(lines[r][c]));
  return write(matfile::kDoubleText, static_cast<std::int32_t>(rows),
               static_cast<std::int32_t>(width), false, name, codes.data());
}

bool MatFile::beginRows(std::string_view name, std::int32_t rows, std::int32_t columns) {
  rowsStart_ = -1;
  if (!writing_ || rows < 0 || columns < 0) return false;
  std::int32_t header[5] = {matfile::kDouble, rows, columns, 0,
                            static_cast<std::int32_t>(name.size() + 1)};
  if constexpr (!kLittle) reverseEach(reinterpret_cast<unsigned char*>(header), 5, 4);
  const char zero = 0;
  if (!(put(header, sizeof header) && put(name.data(), name.size()) && put(&zero, 1))) return false;
  rowsStart_ = std::ftell(file_);
  if (rowsStart_ < 0) {
    failed_ = true;
    error_ = errno != 0 ? errno : ESPIPE;
    return false;
  }
  rowsTotal_ = rows;
  rowsColumns_ = columns;
  rowsDone_ = 0;
  return true;
}

bool MatFile::putRows(const double* values, std::int32_t count) {
  if (rowsStart_ < 0 || failed_ || count < 0 || count > rowsTotal_ - rowsDone_) return false;
  if (count == 0) return true;
  const auto n = static_cast<std::size_t>(count);
  const auto width = static_cast<std::size_t>(rowsColumns_);
  column_.resize(n);
  for (std::size_t j = 0; j < width; ++j) {
    for (std::size_t i = 0; i < n; ++i) column_[i] = values[i * width + j];
    if constexpr (!kLittle) reverseEach(reinterpret_cast<unsigned char*>(column_.data()), n, 8);
    const long at = rowsStart_ + static_cast<long>((j * static_cast<std::size_t>(rowsTotal_) +
                                                    static_cast<std::size_t>(rowsDone_)) *
                                                   8);
    if (std::fseek(file_, at, SEEK_SET) != 0) {
      failed_ = true;
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    if (!put(column_.data(), n * 8)) return false;
  }
  rowsDone_ += count;
  return true;
}

bool MatFile::endRows() {
  if (rowsStart_ < 0 || failed_) return false;
  const long end = rowsStart_ + static_cast<long>(static_cast<std::size_t>(rowsTotal_) *
                                                  static_cast<std::size_t>(rowsColumns_) * 8);
  rowsStart_ = -1;
  if (rowsDone_ != rowsTotal_) {
    // A record with rows missing would read back as zeros: the file is not usable.
    failed_ = true;
    error_ = EIO;
    return false;
  }
  if (std::fseek(file_, end, SEEK_SET) != 0) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool MatFile::beginColumns(std::string_view name, std::int32_t rows, std::int32_t columns) {
  columnsTotal_ = -1;
  if (!writing_ || rows < 0 || columns < 0) return false;
  std::int32_t header[5] = {matfile::kDouble, rows, columns, 0,
                            static_cast<std::int32_t>(name.size() + 1)};
  if constexpr (!kLittle) reverseEach(reinterpret_cast<unsigned char*>(header), 5, 4);
  const char zero = 0;
  if (!(put(header, sizeof header) && put(name.data(), name.size()) && put(&zero, 1))) return false;
  columnsRows_ = rows;
  columnsTotal_ = columns;
  columnsDone_ = 0;
  return true;
}

bool MatFile::putColumn(const double* values) {
  if (columnsTotal_ < 0 || failed_) return false;
  if (columnsDone_ >= columnsTotal_) {
    // More columns than the header declares: the caller's matrix is not the one announced.
    failed_ = true;
    error_ = EIO;
    return false;
  }
  const auto n = static_cast<std::size_t>(columnsRows_);
  bool ok = false;
  if constexpr (kLittle) {
    ok = put(values, n * 8);
  } else {
    column_.assign(values, values + n);
    reverseEach(reinterpret_cast<unsigned char*>(column_.data()), n, 8);
    ok = put(column_.data(), n * 8);
  }
  if (ok) ++columnsDone_;
  return ok;
}

bool MatFile::endColumns() {
  if (columnsTotal_ < 0 || failed_) return false;
  const bool complete = columnsDone_ == columnsTotal_;
  columnsTotal_ = -1;
  if (!complete) {
    // A record short of columns would swallow the next record's bytes: the file is unusable.
    failed_ = true;
    error_ = EIO;
  }
  return complete;
}

MatRead MatFile::read(MatMatrix& out) {
  if (file_ == nullptr || writing_) return MatRead::EndOfFile;
  std::int32_t header[5];
  if (!get(header, sizeof header)) return MatRead::EndOfFile;
  if constexpr (!kLittle) reverseEach(reinterpret_cast<unsigned char*>(header), 5, 4);
  const std::int32_t type = header[0];
  const std::int32_t rows = header[1];
  const std::int32_t columns = header[2];
  const std::int32_t flag = header[3];
  const std::int32_t nameBytes = header[4];
  if (type < 0 || type > 9999 || rows < 0 || columns < 0 || (flag != 0 && flag != 1) ||
      nameBytes < 1 || nameBytes > kMaxNameBytes)
    return MatRead::Damaged;
  const std::size_t size = matfile::elementSize(type);
  // A count the rest of the file cannot hold is a damaged header: no allocation for it.
  const long position = std::ftell(file_);
  const double claimed =
      static_cast<double>(nameBytes) + static_cast<double>(rows) * static_cast<double>(columns) *
                                           static_cast<double>(size) * (flag == 1 ? 2.0 : 1.0);
  if (position < 0 || claimed > static_cast<double>(size_ - position)) return MatRead::Damaged;

  out.type = type;
  out.rows = rows;
  out.columns = columns;
  out.imaginary = flag == 1;
  std::string name(static_cast<std::size_t>(nameBytes), '\0');
  if (!get(name.data(), name.size())) return MatRead::Damaged;
  // The terminating zero is dropped; a name without one keeps all its bytes.
  if (!name.empty() && name.back() == '\0') name.pop_back();
  out.name = std::move(name);
  const std::size_t bytes = out.count() * size;
  out.real.resize(bytes);
  if (!get(out.real.data(), bytes)) return MatRead::Damaged;
  out.imag.clear();
  if (out.imaginary) {
    out.imag.resize(bytes);
    if (!get(out.imag.data(), bytes)) return MatRead::Damaged;
  }
  if constexpr (!kLittle) {
    reverseEach(out.real.data(), out.count(), size);
    reverseEach(out.imag.data(), out.imag.size() / size, size);
  }
  return MatRead::Ok;
}

bool MatFile::close() {
  if (file_ == nullptr) return !failed_;
  bool ok = !failed_;
  if (writing_ && std::fflush(file_) != 0) {
    ok = false;
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  if (std::fclose(file_) != 0 && writing_) {
    ok = false;
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  file_ = nullptr;
  return ok;
}

bool MatFile::closeAndDelete() {
  const bool closed = close();
  if (std::remove(name_.c_str()) != 0) {
    if (error_ == 0) error_ = errno;
    return false;
  }
  return closed || !writing_;
}

}  // namespace torv
