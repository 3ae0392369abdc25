// system_variables.h - the executive's own settings: the system variable table.
//
// 115 rows in the same row format as the model dictionary (type word, byte offset
// into the 936-byte storage block, name position in the name list). Every row is a
// 4-byte value except TITLE, a 480-character array. Accessors take the row number.
#ifndef TORV_RUNTIME_SYSTEM_VARIABLES_H
#define TORV_RUNTIME_SYSTEM_VARIABLES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace torv {

// Data types of a dictionary row (bits 0-3 of its type word).
enum DataType : int {
  kBlockHeader = 0,
  kRealType = 1,
  kIntegerType = 2,
  kLogicalType = 3,
  kDoubleType = 4,
  kCharacterType = 5,
};

// clang-format off
#define TORV_SYSTEM_VARIABLES(X) \
  X(ALCPLT, Logical, -1, 0.0f) \
  X(CALCPL, Logical, -1, 0.0f) \
  X(CALPLT, Logical, -1, 0.0f) \
  X(CALSPL, Logical, -1, 0.0f) \
  X(CIOITG, Integer, 0, 0.0f) \
  X(CJVITG, Logical, -1, 0.0f) \
  X(CMD, Integer, 5, 0.0f) \
  X(CSSITG, Real, 0, 0.0f) \
  X(DCVPRN, Logical, 0, 0.0f) \
  X(DEFPLT, Logical, 0, 0.0f) \
  X(DEVPLT, Integer, 1, 0.0f) \
  X(DFXFPL, Real, 0, 0.1f) \
  X(DIS, Integer, 6, 0.0f) \
  X(DPNPLT, Logical, -1, 0.0f) \
  X(DPSITG, Logical, -1, 0.0f) \
  X(DSCPLT, Integer, 65, 0.0f) \
  X(DTCFPL, Logical, 0, 0.0f) \
  X(DWNFPL, Real, 0, 1.01f) \
  X(DWXFPL, Real, 0, 2.0f) \
  X(ECSITG, Logical, 0, 0.0f) \
  X(EMNFPL, Integer, -9, 0.0f) \
  X(EMXFPL, Integer, 9, 0.0f) \
  X(EPDFPL, Real, 0, 0.0f) \
  X(EPFFPL, Real, 0, 0.01f) \
  X(FDEITG, Logical, 0, 0.0f) \
  X(FLTFPL, Integer, 0, 0.0f) \
  X(FTSPLT, Logical, 0, 0.0f) \
  X(GLTPLT, Integer, 0, 0.0f) \
  X(GRDCPL, Logical, -1, 0.0f) \
  X(GRDFPL, Logical, -1, 0.0f) \
  X(GRDSPL, Logical, -1, 0.0f) \
  X(HVDPRN, Logical, -1, 0.0f) \
  X(LINCPL, Logical, -1, 0.0f) \
  X(LINFPL, Logical, -1, 0.0f) \
  X(LINSPL, Logical, -1, 0.0f) \
  X(LTCCPL, Integer, 40, 0.0f) \
  X(LTCFPL, Integer, 40, 0.0f) \
  X(LTCSPL, Integer, 40, 0.0f) \
  X(LTFCPL, Logical, 0, 0.0f) \
  X(LTFSPL, Logical, 0, 0.0f) \
  X(MALPRN, Integer, 10, 0.0f) \
  X(MXOITG, Integer, 6, 0.0f) \
  X(NCIOUT, Integer, 1, 0.0f) \
  X(NCIPRN, Integer, 1, 0.0f) \
  X(NCTPRN, Integer, 120, 0.0f) \
  X(NDBUG, Integer, 0, 0.0f) \
  X(NEDFPL, Integer, 100, 0.0f) \
  X(NESFPL, Logical, 0, 0.0f) \
  X(NGXPPL, Integer, 20, 0.0f) \
  X(NGYPPL, Integer, 10, 0.0f) \
  X(NPBPRN, Logical, 0, 0.0f) \
  X(NPCCPL, Integer, 10, 0.0f) \
  X(NPCFPL, Integer, 1, 0.0f) \
  X(NPCPPL, Integer, 1, 0.0f) \
  X(NPCSPL, Integer, 10, 0.0f) \
  X(NPPPLT, Integer, 3, 0.0f) \
  X(NPXPPL, Integer, 100, 0.0f) \
  X(NPYPPL, Integer, 100, 0.0f) \
  X(NRWITG, Logical, 0, 0.0f) \
  X(NXEITG, Logical, 0, 0.0f) \
  X(PCWPRN, Integer, 132, 0.0f) \
  X(PLT, Integer, 6, 0.0f) \
  X(PPOPLT, Logical, 0, 0.0f) \
  X(PRN, Integer, 9, 0.0f) \
  X(PRNPLT, Logical, 0, 0.0f) \
  X(PSFCPL, Real, 0, 1.0f) \
  X(PSFFPL, Real, 0, 1.0f) \
  X(PSFSPL, Real, 0, 1.0f) \
  X(RRR, Integer, 8, 0.0f) \
  X(SATCPL, Logical, 0, 0.0f) \
  X(SATFPL, Logical, 0, 0.0f) \
  X(SATSPL, Logical, 0, 0.0f) \
  X(SLTFPL, Integer, 0, 0.0f) \
  X(SSNFPL, Real, 0, 0.0f) \
  X(SSXFPL, Real, 0, 0.0f) \
  X(STRPLT, Logical, 0, 0.0f) \
  X(SYMCPL, Logical, 0, 0.0f) \
  X(SYMFPL, Logical, 0, 0.0f) \
  X(SYMSPL, Logical, 0, 0.0f) \
  X(TBRPLT, Integer, 100, 0.0f) \
  X(TCWPRN, Integer, 80, 0.0f) \
  X(TITLE, Character, 0, 0.0f) \
  X(TJNITG, Real, 0, 0.2f) \
  X(TKHFPL, Real, 0, 0.07f) \
  X(TSMITG, Logical, 0, 0.0f) \
  X(TTLCPL, Logical, -1, 0.0f) \
  X(TTLFPL, Logical, -1, 0.0f) \
  X(TTLSPL, Logical, -1, 0.0f) \
  X(WEDITG, Logical, -1, 0.0f) \
  X(WESITG, Logical, -1, 0.0f) \
  X(WIDITG, Logical, 0, 0.0f) \
  X(WNDITG, Logical, 0, 0.0f) \
  X(WXDITG, Logical, 0, 0.0f) \
  X(XCICPL, Real, 0, 0.0f) \
  X(XCIFPL, Real, 0, -1.0f) \
  X(XCISPL, Real, 0, 0.0f) \
  X(XINCPL, Real, 0, 5.0f) \
  X(XINFPL, Real, 0, 5.0f) \
  X(XINSPL, Real, 0, 5.0f) \
  X(XTICPL, Real, 0, 1.0f) \
  X(XTIFPL, Real, 0, 1.0f) \
  X(XTISPL, Real, 0, 1.0f) \
  X(XZPPLT, Real, 0, 0.0f) \
  X(YASFPL, Real, 0, 0.5f) \
  X(YASSPL, Real, 0, 0.5f) \
  X(YCICPL, Real, 0, 0.0f) \
  X(YCIFPL, Real, 0, -1.0f) \
  X(YCISPL, Real, 0, 1.0f) \
  X(YINCPL, Real, 0, 5.0f) \
  X(YINFPL, Real, 0, 5.0f) \
  X(YINSPL, Real, 0, 2.0f) \
  X(YTICPL, Real, 0, 1.0f) \
  X(YTIFPL, Real, 0, 1.0f) \
  X(YTISPL, Real, 0, 1.0f) \
  X(YZPPLT, Real, 0, 0.0f)
// clang-format on

// Row numbers, 1-based, in table order.
enum SysVar : int {
#define X(name, type, ivalue, rvalue) name,
  kSysVarBefore = 0,
  TORV_SYSTEM_VARIABLES(X)
#undef X
      kSysVarEnd
};

class SystemVariables {
 public:
  static constexpr int kRows = 115;
  static constexpr int kStorageBytes = 936;
  static constexpr int kTitleLength = 480;

  SystemVariables();
  void resetDefaults();

  // Row data, the same three-word format as the model dictionary; row kRows + 1 ends the
  // table (location 936, name position 0).
  const std::int32_t* rows() const { return rows_; }
  std::int32_t typeWord(int row) const { return rows_[3 * (row - 1)]; }
  int dataType(int row) const { return typeWord(row) & 15; }
  int offset(int row) const { return rows_[3 * (row - 1) + 1]; }
  const std::string& nameList() const { return nameList_; }
  std::string_view name(int row) const;
  const std::int32_t* descriptors() const { return descriptors_; }
  // Row whose name equals the text exactly, or 0.
  int find(std::string_view name) const;

  unsigned char* storage() { return reinterpret_cast<unsigned char*>(storage_); }
  const unsigned char* storage() const { return reinterpret_cast<const unsigned char*>(storage_); }

  // The word of a one-word variable, for a reader that follows it as it changes (the
  // integrators' settings).
  std::int32_t* word(int row) { return storage_ + offset(row) / 4; }
  std::int32_t integer(int row) const { return load<std::int32_t>(row); }
  void setInteger(int row, std::int32_t v) { store(row, v); }
  bool logical(int row) const { return (load<std::int32_t>(row) & 1) != 0; }
  void setLogical(int row, bool v) { store<std::int32_t>(row, v ? -1 : 0); }
  float real(int row) const { return load<float>(row); }
  void setReal(int row, float v) { store(row, v); }
  std::string_view title() const {
    return {reinterpret_cast<const char*>(storage()) + offset(TITLE), kTitleLength};
  }
  void setTitle(std::string_view text);

 private:
  template <typename T>
  T load(int row) const {
    T v;
    std::memcpy(&v, storage() + offset(row), sizeof v);
    return v;
  }
  template <typename T>
  void store(int row, T v) {
    std::memcpy(storage() + offset(row), &v, sizeof v);
  }

  alignas(8) std::int32_t storage_[kStorageBytes / 4] = {};
  std::int32_t rows_[3 * (kRows + 1)] = {};
  std::int32_t descriptors_[4] = {};
  std::string nameList_;
};

}  // namespace torv

#endif
