// fmu_names.cpp - mapping FMU variable names to dictionary names.
#include "fmu/fmu_names.h"

#include <algorithm>
#include <string_view>

#include "runtime/system_variables.h"

namespace torv::fmu {

namespace {

constexpr std::size_t kLongest = 12;

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

std::string cleaned(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool kept = isUpper(c) || (c >= '0' && c <= '9') || c == '_';
    if (c == ']' || c == ')') continue;  // "a[2]" reads as A_2, not A_2_
    out += kept ? c : '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

std::string mappedName(const std::string& fmuName) {
  std::string_view rest = fmuName;
  std::string prefix;
  // der(x) and der(x,2): D, or D2 for a second derivative, before x.
  while (rest.starts_with("der(") && rest.ends_with(")")) {
    rest = rest.substr(4, rest.size() - 5);
    std::size_t comma = rest.rfind(',');
    if (comma != std::string_view::npos) {
      prefix += "D" + cleaned(rest.substr(comma + 1));
      rest = rest.substr(0, comma);
    } else {
      prefix += "D";
    }
  }
  std::string name = prefix + cleaned(rest);
  if (name.empty() || !isUpper(name[0]) || name.starts_with("ZZ")) name = "V" + name;
  if (name.size() > kLongest && name.find('_') != std::string::npos) {
    // Float64_continuous_input reads better as FLO_CON_INP than cut to FLOAT64_CON.
    for (std::size_t keep = 4; keep >= 1; --keep) {
      std::string shortened;
      std::size_t from = 0;
      while (from <= name.size()) {
        std::size_t bar = name.find('_', from);
        if (bar == std::string::npos) bar = name.size();
        if (!shortened.empty()) shortened += '_';
        shortened += name.substr(from, std::min(keep, bar - from));
        from = bar + 1;
      }
      if (shortened.size() <= kLongest) return shortened;
    }
  }
  return name;
}

NameTable::NameTable() {
  static constexpr const char* kRunNames[] = {
      "T",      "ZZTICG", "CINT",   "ZZIERR", "ZZNBLK", "ZZICON", "ZZSTFL",
      "ZZFRFL", "ZZICFL", "ZZRNFL", "ZZJEFL", "ZZSEED", "ZZNIST", "ZZNDST",
      "ZZNAVR", "IALG",   "NSTP",   "MAXT",   "MINT",   "ZZXERR", "ZZMERR"};
  for (const char* n : kRunNames) used_.insert(n);
  // A model row named as a system variable would hide it from SET and DISPLAY.
  const SystemVariables sys;
  for (int row = 1; row <= SystemVariables::kRows; ++row) used_.insert(std::string(sys.name(row)));
}

std::string NameTable::take(const std::string& wanted) {
  std::string name = wanted.substr(0, kLongest);
  for (int k = 2; used_.count(name) != 0 || (k == 2 && name.size() < wanted.size()); ++k) {
    const std::string suffix = "_" + std::to_string(k);
    name = wanted.substr(0, kLongest - suffix.size()) + suffix;
    if (used_.count(name) == 0) break;
  }
  used_.insert(name);
  return name;
}

}  // namespace torv::fmu
