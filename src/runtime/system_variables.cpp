// system_variables.cpp - the system variable table: rows, names and defaults.
#include "runtime/system_variables.h"

namespace torv {

namespace {

struct RowDefault {
  const char* name;
  DataType type;
  std::int32_t integerValue;
  float realValue;
  const char* meaning;
};

constexpr RowDefault kDefaults[] = {
#define X(name, type, ivalue, rvalue, meaning) {#name, k##type##Type, ivalue, rvalue, meaning},
    TORV_SYSTEM_VARIABLES(X)
#undef X
};
static_assert(sizeof kDefaults / sizeof kDefaults[0] == SystemVariables::kRows);

}  // namespace

SystemVariables::SystemVariables() {
  int offset = 0;
  for (int row = 1; row <= kRows; ++row) {
    const RowDefault& d = kDefaults[row - 1];
    std::int32_t type = d.type;
    if (row == TITLE) type |= 1 << 8;  // descriptor at word 1: the pair (1, 480)
    rows_[3 * (row - 1)] = type;
    rows_[3 * (row - 1) + 1] = offset;
    rows_[3 * (row - 1) + 2] = static_cast<std::int32_t>(nameList_.size()) + 1;
    nameList_ += d.name;
    nameList_ += ';';
    offset += (row == TITLE) ? kTitleLength : 4;
  }
  rows_[3 * kRows + 1] = offset;  // terminating row: the storage size, name position 0
  descriptors_[0] = 1;
  descriptors_[1] = kTitleLength;
  descriptors_[2] = 0;
  descriptors_[3] = -1;
  resetDefaults();
}

void SystemVariables::resetDefaults() {
  for (int row = 1; row <= kRows; ++row) {
    const RowDefault& d = kDefaults[row - 1];
    switch (d.type) {
      case kRealType:
        setReal(row, d.realValue);
        break;
      case kCharacterType:
        std::memset(storage() + offset(row), ' ', kTitleLength);
        break;
      default:
        setInteger(row, d.integerValue);
        break;
    }
  }
}

std::string_view SystemVariables::name(int row) const {
  if (row < 1 || row > kRows) return {};
  std::string_view list = nameList_;
  std::size_t start = static_cast<std::size_t>(rows_[3 * (row - 1) + 2] - 1);
  std::size_t end = list.find(';', start);
  return list.substr(start, end - start);
}

std::string_view SystemVariables::meaning(int row) {
  if (row < 1 || row > kRows) return {};
  return kDefaults[row - 1].meaning;
}

int SystemVariables::find(std::string_view text) const {
  for (int row = 1; row <= kRows; ++row) {
    if (name(row) == text) return row;
  }
  return 0;
}

void SystemVariables::setTitle(std::string_view text) {
  char* title = reinterpret_cast<char*>(storage()) + offset(TITLE);
  std::size_t n = text.size() < static_cast<std::size_t>(kTitleLength) ? text.size() : kTitleLength;
  std::memcpy(title, text.data(), n);
  std::memset(title + n, ' ', kTitleLength - n);
}

}  // namespace torv
