// fmu_names.h - TORV names for an FMU's variables.
//
// A dictionary name is an upper-case letter followed by upper-case letters, digits or _, at
// most 12 characters, and not one of the executive's own. An FMU names its variables freely
// ("der(x)", "body.pos[2]"), so each is mapped: letters upper-cased, der(x) becomes D then x's
// name, every other character outside the alphabet (dots, brackets, commas) becomes _, a name
// that does not begin with a letter or begins with ZZ gets a leading V. A name longer than 12
// characters has each of its _-separated parts cut to the same number of leading characters
// (at most 4), as many as let it fit; a name that must still be cut to 12 characters, or is
// taken already, ends in _2, _3, ... until it is free.
#ifndef TORV_FMU_FMU_NAMES_H
#define TORV_FMU_FMU_NAMES_H

#include <set>
#include <string>

namespace torv::fmu {

// The mapped form of one FMU name, before it is made unique.
std::string mappedName(const std::string& fmuName);

// Hands out unique names; the executive's run-time rows and system variables are taken from
// the start.
class NameTable {
 public:
  NameTable();
  // A free name as close to `wanted` (already mapped) as the rules allow; it is taken.
  std::string take(const std::string& wanted);

 private:
  std::set<std::string> used_;
};

}  // namespace torv::fmu

#endif
