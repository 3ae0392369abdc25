// mat_file.h - matrix files: MATLAB Level 4 MAT records, one after another in a plain byte
// stream, every integer and real little-endian.
//
// A record is five int32 (type code, rows, columns, imaginary flag, name length with the zero
// byte), the name and its zero byte, then rows x columns elements of the real part column by
// column and, when flagged, as many of the imaginary part. The type code's digits are MOPT:
// M = 0 little-endian IEEE, O = 0, P = 0 double or 1 single, T = 0 numeric or 1 text; the tens
// digit of (type mod 100) selects 8-byte doubles (0) or 4-byte singles (any other digit).
//
// The file is a byte stream opened directly, not through the record units; a caller that may
// write over a user's file asks the units first whether another role holds it open.
#ifndef TORV_LOGGING_MAT_FILE_H
#define TORV_LOGGING_MAT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

namespace matfile {

constexpr std::int32_t kDouble = 0;      // numeric, 8-byte elements
constexpr std::int32_t kSingle = 10;     // numeric, 4-byte elements
constexpr std::int32_t kDoubleText = 1;  // text, character codes as doubles
constexpr std::int32_t kSingleText = 11;

// 8 or 4: the element size a type code selects.
constexpr std::size_t elementSize(std::int32_t type) {
  return ((type % 100) / 10) == 0 ? 8 : 4;
}

}  // namespace matfile

// One record as read: the header, and the raw elements in the size its type code selects.
struct MatMatrix {
  std::int32_t type = 0;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  bool imaginary = false;
  std::string name;
  std::vector<unsigned char> real;  // rows * columns elements
  std::vector<unsigned char> imag;  // as many again when imaginary

  std::size_t count() const {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  }
  // Element i (column by column) of the real or imaginary part, as a double whatever the
  // stored precision.
  double realAt(std::size_t i) const;
  double imagAt(std::size_t i) const;
};

enum class MatRead { Ok, EndOfFile, Damaged };

class MatFile {
 public:
  MatFile() = default;
  ~MatFile();
  MatFile(const MatFile&) = delete;
  MatFile& operator=(const MatFile&) = delete;

  // Deletes a file of that name, then opens a new one for writing. False on failure, with the
  // code in error().
  bool create(std::string_view name);
  // Opens an existing file for reading.
  bool open(std::string_view name);
  bool isOpen() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }

  // One record; real (and imag when imaginary) hold rows * columns elements already in the
  // size the type code selects. False once any write has failed.
  bool write(std::int32_t type, std::int32_t rows, std::int32_t columns, bool imaginary,
             std::string_view name, const void* real, const void* imag = nullptr);
  // Conveniences: a real double matrix (column by column), and a text matrix of one row per
  // string, blank-padded to the longest, as doubles.
  bool writeDoubles(std::string_view name, std::int32_t rows, std::int32_t columns,
                    const double* values);
  bool writeText(std::string_view name, const std::vector<std::string>& lines);

  // A real double matrix too large to hold at once, written a block of whole rows at a time:
  // the header first, then the rows in order, then endRows(), which fails unless every row
  // came. The columns are filled in by seeking, so the file must be a regular one.
  bool beginRows(std::string_view name, std::int32_t rows, std::int32_t columns);
  // count rows, each of columns values, row after row.
  bool putRows(const double* values, std::int32_t count);
  bool endRows();

  // A real double matrix written a column at a time, in order, for a caller that has its
  // columns one by one (a sparse matrix that would be too large dense): the header first,
  // then putColumn for each column, then endColumns, which fails unless every column came.
  bool beginColumns(std::string_view name, std::int32_t rows, std::int32_t columns);
  // One column: rows values.
  bool putColumn(const double* values);
  bool endColumns();

  // The next record. EndOfFile when the file ends (or cannot be read) before a header;
  // Damaged when a header is impossible or the file ends inside a record.
  MatRead read(MatMatrix& out);

  // Closes; true only when every write and the close itself succeeded (always true for a file
  // opened for reading).
  bool close();
  // Closes and deletes the file; true when both succeed.
  bool closeAndDelete();
  int error() const { return error_; }

 private:
  bool put(const void* data, std::size_t bytes);
  bool get(void* data, std::size_t bytes);

  std::FILE* file_ = nullptr;
  std::string name_;
  bool writing_ = false;
  bool failed_ = false;
  int error_ = 0;
  long size_ = 0;  // size of a file opened for reading, to bound what a header may claim
  // The matrix being written by rows: where its elements start, its shape, rows so far.
  long rowsStart_ = -1;
  std::int32_t rowsTotal_ = 0;
  std::int32_t rowsColumns_ = 0;
  std::int32_t rowsDone_ = 0;
  std::vector<double> column_;  // one column's share of a block of rows
  // The matrix being written by columns: its shape and the columns so far (-1: none open).
  std::int32_t columnsRows_ = 0;
  std::int32_t columnsTotal_ = -1;
  std::int32_t columnsDone_ = 0;
};

}  // namespace torv

#endif
