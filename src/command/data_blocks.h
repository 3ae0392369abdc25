// data_blocks.h - DATA blocks: named tables of measured or reference values, one column per
// listed variable, kept in a chain of table-space records for runs and plots to refer to.
//
// DATA name (first, second, ...) is followed by body lines of numbers and a closing END. A new
// block goes to the head of the chain as soon as its header is accepted, so a lookup by name
// finds the newest block; an older block of the same name stays in the chain, hidden.
#ifndef TORV_COMMAND_DATA_BLOCKS_H
#define TORV_COMMAND_DATA_BLOCKS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command_loop.h"

namespace torv {

class Executive;

// Flags of a stored value.
enum DataFlag : int { kMissingValue = -1, kPlainValue = 0, kMarkedValue = 1 };

// A column: the variable and the element offset of the scalar (0) or of the named element.
struct DataColumn {
  int reference = 0;
  std::int32_t offset = 0;
};

// One stored value: its flag and the value as a single real (0 for a missing value).
struct DataPoint {
  int flag = kMissingValue;
  float value = 0.0f;
};

// The block chain and the reader of a body in progress. Blocks are named by their record
// (a zone-10 record offset, 0 for none); rows and columns count from 0 in the accessors.
//
// Record words: 1 handle of the name, 2 handle of the columns (reference, offset per column),
// 3 rows, 4 columns, 5 handle of the values ((flag, real bits) per value, row by row),
// 6 handle of the column limits ((minimum, maximum) real bits per column), 8 the link.
class DataBlocks : public DefinitionReader {
 public:
  explicit DataBlocks(Executive& exec) : exec_(exec) {}

  // The DATA handler: the header tokens (data-header mode) are in the token list. Reads the
  // body from whatever command text is at hand and suspends the loop in the data body when
  // it needs more lines.
  void define();
  // Takes lines from the command buffer until END; true while it needs another line.
  bool continueDefinition() override;
  void abandonDefinition() override;
  bool defining() const { return defining_ != 0; }

  // ---- lookup and access ----
  // The newest complete block of that name, or 0.
  std::int32_t findDataBlock(std::string_view name) const;
  // The chain from the newest block on (hidden blocks included); 0 ends it.
  std::int32_t firstBlock() const;
  std::int32_t nextBlock(std::int32_t block) const;

  std::string name(std::int32_t block) const;
  // The handle of the block's name, for messages with %s; owned by the block.
  std::int32_t nameHandle(std::int32_t block) const;
  int rowCount(std::int32_t block) const;
  int columnCount(std::int32_t block) const;
  DataColumn column(std::int32_t block, int column) const;
  // Index of the column holding this variable element, or -1.
  int findColumn(std::int32_t block, int reference, std::int32_t offset = 0) const;
  DataPoint point(std::int32_t block, int row, int column) const;
  // Smallest and largest plain value of the column (1.0E37 and -1.0E37 when it has none).
  float columnMinimum(std::int32_t block, int column) const;
  float columnMaximum(std::int32_t block, int column) const;
  // The values of one column in row order (0 for missing values; see point() for flags).
  void columnValues(std::int32_t block, int column, std::vector<float>& out) const;
  // The times of a run driven by the block: the first column's values in row order.
  void times(std::int32_t block, std::vector<float>& out) const { columnValues(block, 0, out); }

 private:
  // Outcome of one body line.
  enum class LineResult { More, End };

  // Reads body text from the sources at hand; true while more lines are needed.
  bool readBody(bool fromBuffer);
  LineResult bodyLine(std::string_view line);
  void finishDefinition();
  void syntaxError(std::string_view line, std::size_t position);
  bool readColumns(std::vector<DataColumn>& columns);
  // Unlinks the block at the head of the chain and frees its storage.
  void dropNewest();
  void freeBlock(std::int32_t block);

  Executive& exec_;
  std::int32_t head_ = 0;
  std::int32_t defining_ = 0;  // record of the block whose body is being read
  int columns_ = 0;
  bool bodyFailed_ = false;         // an item could not be read; the block is dropped at END
  bool endMisplaced_ = false;       // END was not the last item on its line
  std::vector<DataPoint> pending_;  // the values read so far, row by row
  std::string line_;                // body line being read, reused
  std::string number_;              // a real literal rewritten for conversion, reused
};

// The DATA command handler.
void dataCommand(Executive& exec);

}  // namespace torv

#endif
