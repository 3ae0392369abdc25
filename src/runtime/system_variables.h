// system_variables.h - the executive's own settings: the system variable table.
//
// 115 rows in the same row format as the model dictionary (type word, byte offset
// into the 936-byte storage block, name position in the name list). Every row is a
// 4-byte value except TITLE, a 480-character array. Accessors take the row number.
// Each row of the list below is a name, its type, its default and what it means.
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
  X(ALCPLT, Logical, -1, 0.0f, "plot setting kept for command files (not read)") \
  X(CALCPL, Logical, -1, 0.0f, "device plot: each y axis in its curve's colour") \
  X(CALPLT, Logical, -1, 0.0f, "draw device plots") \
  X(CALSPL, Logical, -1, 0.0f, "strip plot: each y axis in its curve's colour") \
  X(CIOITG, Integer, 0, 0.0f, "current integration order (set by the integrator)") \
  X(CJVITG, Logical, -1, 0.0f, "check Jacobians for nonlinearity and repeatability") \
  X(CMD, Integer, 5, 0.0f, "unit commands are read from; 5 = the host") \
  X(CSSITG, Real, 0, 0.0f, "current step size (set by the integrator)") \
  X(DCVPRN, Logical, 0, 0.0f, "SET reports old and new values") \
  X(DEFPLT, Logical, 0, 0.0f, "deferred plot: keep the page for the next plot") \
  X(DEVPLT, Integer, 1, 0.0f, "plot device number") \
  X(DFXFPL, Real, 0, 0.1f, "frequency response: largest phase change between points (rad)") \
  X(DIS, Integer, 6, 0.0f, "display unit; 6 = the host text window") \
  X(DPNPLT, Logical, -1, 0.0f, "draw the plot number") \
  X(DPSITG, Logical, -1, 0.0f, "compensated summation of T") \
  X(DSCPLT, Integer, 65, 0.0f, "plot setting kept for command files (not read)") \
  X(DTCFPL, Logical, 0, 0.0f, "BODE: gain in a frame of its own above the phase") \
  X(DWNFPL, Real, 0, 1.01f, "frequency response: smallest frequency ratio between points") \
  X(DWXFPL, Real, 0, 2.0f, "frequency response: largest frequency ratio between points") \
  X(ECSITG, Logical, 0, 0.0f, "error weights follow the present state") \
  X(EMNFPL, Integer, -9, 0.0f, "frequency tags: lowest decade exponent written") \
  X(EMXFPL, Integer, 9, 0.0f, "frequency tags: highest decade exponent written") \
  X(EPDFPL, Real, 0, 0.0f, "root locus: pole-zero cancellation tolerance") \
  X(EPFFPL, Real, 0, 0.01f, "root locus: phase tolerance (rad)") \
  X(FDEITG, Logical, 0, 0.0f, "stiff integrator: derivatives at each step's start") \
  X(FLTFPL, Integer, 0, 0.0f, "frequency-response and root-locus plots: first curve's pen") \
  X(FTSPLT, Logical, 0, 0.0f, "split curves at run boundaries") \
  X(GLTPLT, Integer, 0, 0.0f, "packed pen attributes of the grid lines") \
  X(GRDCPL, Logical, -1, 0.0f, "device plot: grid lines at every tick") \
  X(GRDFPL, Logical, -1, 0.0f, "frequency-response and root-locus plots: grid lines") \
  X(GRDSPL, Logical, -1, 0.0f, "strip plot: grid lines at every tick") \
  X(HVDPRN, Logical, -1, 0.0f, "also show print-unit lines on the display unit") \
  X(LINCPL, Logical, -1, 0.0f, "device plot: join points with lines") \
  X(LINFPL, Logical, -1, 0.0f, "frequency-response and root-locus plots: join points with lines") \
  X(LINSPL, Logical, -1, 0.0f, "strip plot: join points with lines") \
  X(LTCCPL, Integer, 40, 0.0f, "device plot: title characters per line") \
  X(LTCFPL, Integer, 40, 0.0f, "frequency-response and root-locus plots: title characters per line") \
  X(LTCSPL, Integer, 40, 0.0f, "strip plot: title characters per line") \
  X(LTFCPL, Logical, 0, 0.0f, "device plot: legend line after each y-axis title") \
  X(LTFSPL, Logical, 0, 0.0f, "strip plot: legend line after each y-axis title") \
  X(MALPRN, Integer, 10, 0.0f, "debug dump: longer arrays show their first element only") \
  X(MXOITG, Integer, 6, 0.0f, "highest order of the multistep integrators") \
  X(NCIOUT, Integer, 1, 0.0f, "communication intervals per OUTPUT line") \
  X(NCIPRN, Integer, 1, 0.0f, "communication intervals per PRINT line") \
  X(NCTPRN, Integer, 120, 0.0f, "TITLE characters in the page header") \
  X(NDBUG, Integer, 0, 0.0f, "debug dumps still to write during runs") \
  X(NEDFPL, Integer, 100, 0.0f, "root locus: scan steps per line") \
  X(NESFPL, Logical, 0, 0.0f, "frequency tags: no exponents written") \
  X(NGXPPL, Integer, 20, 0.0f, "printer plot: character columns between x grid marks") \
  X(NGYPPL, Integer, 10, 0.0f, "printer plot: lines between y grid marks") \
  X(NPBPRN, Logical, 0, 0.0f, "no page header after the first page") \
  X(NPCCPL, Integer, 10, 0.0f, "device plot: symbol on every n-th point") \
  X(NPCFPL, Integer, 1, 0.0f, "frequency-response and root-locus plots: symbol on every n-th point") \
  X(NPCPPL, Integer, 1, 0.0f, "printer plot: symbol on every n-th point") \
  X(NPCSPL, Integer, 10, 0.0f, "strip plot: symbol on every n-th point") \
  X(NPPPLT, Integer, 3, 0.0f, "plot setting kept for command files (not read)") \
  X(NPXPPL, Integer, 100, 0.0f, "printer plot: lines along the x axis") \
  X(NPYPPL, Integer, 100, 0.0f, "printer plot: character columns along the y axis") \
  X(NRWITG, Logical, 0, 0.0f, "keep earlier runs in the run-data file") \
  X(NXEITG, Logical, 0, 0.0f, "Euler evaluates derivatives after each step") \
  X(PCWPRN, Integer, 132, 0.0f, "print-unit line width in characters") \
  X(PLT, Integer, 6, 0.0f, "plot file unit") \
  X(PPOPLT, Logical, 0, 0.0f, "PostScript and HP-GL plots turned to portrait") \
  X(PRN, Integer, 9, 0.0f, "print unit") \
  X(PRNPLT, Logical, 0, 0.0f, "draw printer plots") \
  X(PSFCPL, Real, 0, 1.0f, "device plot: scale factor") \
  X(PSFFPL, Real, 0, 1.0f, "frequency-response and root-locus plots: scale factor") \
  X(PSFSPL, Real, 0, 1.0f, "strip plot: scale factor") \
  X(RRR, Integer, 8, 0.0f, "unit of the run-data file") \
  X(SATCPL, Logical, 0, 0.0f, "device plot: axes without tick labels and titles") \
  X(SATFPL, Logical, 0, 0.0f, "frequency-response and root-locus plots: axes without labels") \
  X(SATSPL, Logical, 0, 0.0f, "strip plot: axes without tick labels and titles") \
  X(SLTFPL, Integer, 0, 0.0f, "frequency-response plots: pen of the second curve") \
  X(SSNFPL, Real, 0, 0.0f, "root locus: smallest step length (0 = from the plot)") \
  X(SSXFPL, Real, 0, 0.0f, "root locus: largest step length (0 = from the plot)") \
  X(STRPLT, Logical, 0, 0.0f, "draw strip plots") \
  X(SYMCPL, Logical, 0, 0.0f, "device plot: draw symbols") \
  X(SYMFPL, Logical, 0, 0.0f, "frequency-response and root-locus plots: draw symbols") \
  X(SYMSPL, Logical, 0, 0.0f, "strip plot: draw symbols") \
  X(TBRPLT, Integer, 100, 0.0f, "Tektronix stream: ten times the NUL fill after a page") \
  X(TCWPRN, Integer, 80, 0.0f, "display line width in characters; title line width") \
  X(TITLE, Character, 0, 0.0f, "run title, 480 characters") \
  X(TJNITG, Real, 0, 0.2f, "Jacobian nonlinearity threshold") \
  X(TKHFPL, Real, 0, 0.07f, "frequency tags: tick length (inches)") \
  X(TSMITG, Logical, 0, 0.0f, "central-difference Jacobians without the checks") \
  X(TTLCPL, Logical, -1, 0.0f, "device plot: draw the title") \
  X(TTLFPL, Logical, -1, 0.0f, "frequency-response and root-locus plots: draw the title") \
  X(TTLSPL, Logical, -1, 0.0f, "strip plot: draw the title") \
  X(WEDITG, Logical, -1, 0.0f, "write event messages") \
  X(WESITG, Logical, -1, 0.0f, "write the integration statistics after a run") \
  X(WIDITG, Logical, 0, 0.0f, "integrator trace: the input data") \
  X(WNDITG, Logical, 0, 0.0f, "integrator trace: each step") \
  X(WXDITG, Logical, 0, 0.0f, "integrator trace: the Jacobian matrices") \
  X(XCICPL, Real, 0, 0.0f, "device plot: extra y axis position (inches; <0 at zero)") \
  X(XCIFPL, Real, 0, -1.0f, "frequency-response and root-locus plots: extra y axis position") \
  X(XCISPL, Real, 0, 0.0f, "strip plot: extra y axis position (inches; <0 at zero)") \
  X(XINCPL, Real, 0, 5.0f, "device plot: x axis length (inches)") \
  X(XINFPL, Real, 0, 5.0f, "frequency-response and root-locus plots: x axis length (inches)") \
  X(XINSPL, Real, 0, 5.0f, "strip plot: x axis length (inches)") \
  X(XTICPL, Real, 0, 1.0f, "device plot: x tick spacing (inches)") \
  X(XTIFPL, Real, 0, 1.0f, "frequency-response and root-locus plots: x tick spacing (inches)") \
  X(XTISPL, Real, 0, 1.0f, "strip plot: x tick spacing (inches)") \
  X(XZPPLT, Real, 0, 0.0f, "extra left margin of the plot on the page (inches)") \
  X(YASFPL, Real, 0, 0.5f, "frequency-response plots: gap between stacked frames (inches)") \
  X(YASSPL, Real, 0, 0.5f, "strip plot: gap between strips (inches)") \
  X(YCICPL, Real, 0, 0.0f, "device plot: extra x axis position (inches; <0 at zero)") \
  X(YCIFPL, Real, 0, -1.0f, "frequency-response and root-locus plots: extra x axis position") \
  X(YCISPL, Real, 0, 1.0f, "strip plot: extra x axis position (inches; <0 at zero)") \
  X(YINCPL, Real, 0, 5.0f, "device plot: y axis length (inches)") \
  X(YINFPL, Real, 0, 5.0f, "frequency-response and root-locus plots: y axis length (inches)") \
  X(YINSPL, Real, 0, 2.0f, "strip plot: height of one strip (inches)") \
  X(YTICPL, Real, 0, 1.0f, "device plot: y tick spacing (inches)") \
  X(YTIFPL, Real, 0, 1.0f, "frequency-response and root-locus plots: y tick spacing (inches)") \
  X(YTISPL, Real, 0, 1.0f, "strip plot: y tick spacing (inches)") \
  X(YZPPLT, Real, 0, 0.0f, "extra bottom margin of the plot on the page (inches)")
// clang-format on

// Row numbers, 1-based, in table order.
enum SysVar : int {
#define X(name, type, ivalue, rvalue, meaning) name,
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
  // What the row's setting does, in a few words (empty outside the table).
  static std::string_view meaning(int row);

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
