// device_table.h - the plot devices DEVPLT selects: a fixed table of 19 rows, each a 6-character
// device word and a 30-character description, blank-padded; rows 8 to 19 are empty.
#ifndef TORV_PLOT_DEVICE_TABLE_H
#define TORV_PLOT_DEVICE_TABLE_H

#include <array>
#include <string_view>

namespace torv {

// DEVPLT values of the devices with a row in the table.
enum PlotDevice : int {
  kCrtDevice = 1,          // the host's screen, through crtPlot
  kNeutralFileDevice = 2,  // the neutral plot file
  kTektronixDevice = 3,
  kPenPlotterDevice = 4,  // HP-GL
  kPostScriptDevice = 5,
  kXWindowsDevice = 6,  // never available
  kLaserDevice = 7,     // PCL raster
};

struct PlotDeviceRow {
  static constexpr int kNameLength = 6;
  static constexpr int kDescriptionLength = 30;
  std::array<char, kNameLength> name{};
  std::array<char, kDescriptionLength> description{};

  std::string_view nameText() const { return {name.data(), name.size()}; }
  std::string_view descriptionText() const { return {description.data(), description.size()}; }
  // The description without its padding, as the device listings show it.
  std::string_view descriptionTrimmed() const {
    std::string_view text = descriptionText();
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }
  bool empty() const { return name[0] == ' '; }
};

namespace detail {
constexpr PlotDeviceRow deviceRow(std::string_view name = {}, std::string_view description = {}) {
  PlotDeviceRow row;
  row.name.fill(' ');
  row.description.fill(' ');
  for (std::size_t i = 0; i < name.size() && i < row.name.size(); ++i) row.name[i] = name[i];
  for (std::size_t i = 0; i < description.size() && i < row.description.size(); ++i) {
    row.description[i] = description[i];
  }
  return row;
}
}  // namespace detail

inline constexpr int kPlotDeviceRows = 19;

inline constexpr std::array<PlotDeviceRow, kPlotDeviceRows> kPlotDeviceTable = {
    detail::deviceRow("CRTPLT", "crt nominal device"),
    detail::deviceRow("NPFPLT", "neutral plot file"),
    detail::deviceRow("TEKPLT", "tektronix terminals or clones"),
    detail::deviceRow("HPCPLT", "HP pen plotters"),
    detail::deviceRow("PSCPLT", "postscript file"),
    detail::deviceRow("XWMPLT", "xwindows driver (motif)"),
    detail::deviceRow("HPLPLT", "HP laser plotters"),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
    detail::deviceRow(),
};

// The row of a DEVPLT value (1 to 19), or nullptr outside the table.
inline const PlotDeviceRow* plotDeviceRow(int number) {
  if (number < 1 || number > kPlotDeviceRows) return nullptr;
  return &kPlotDeviceTable[static_cast<std::size_t>(number - 1)];
}

}  // namespace torv

#endif
