// model_kit_tables.h - the model kit's rules for a declaration and the compile-time builder of
// the dictionary tables; included by model_kit.h, not on its own.
//
// check() is what TORV_MODEL asserts and what the executive applies again at load; the builder
// walks the rows in dictionary order (the twelve run-time blocks the executive registers, then
// the model's three) and lays out the rows, the name list and the descriptors.
#ifndef TORV_MODEL_KIT_TABLES_H
#define TORV_MODEL_KIT_TABLES_H

#include <torv/model_kit.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace torv::kit {

// ---------------------------------------------------------------- checking

enum class Problem : std::int32_t {
  kNone,
  kNoStates,
  kBadName,
  kNameTooLong,
  kReservedName,
  kDuplicateName,
  kNoDerivative,
  kNoInitialCondition,
  kWrongBlockType,
  kRowOutsideBlock,
  kRowsOverlap,
  kBadBounds,
  kNoResidual,
  kNoInitialGuess,
};

// The first problem of a declaration and the name it concerns.
struct Verdict {
  Problem problem = Problem::kNone;
  std::string_view name;
  constexpr bool ok() const { return problem == Problem::kNone; }
};

// The message for a problem; the load-time refusal adds the name after ": ".
constexpr std::string_view describe(Problem p) {
  switch (p) {
    case Problem::kNone:
      return "";
    case Problem::kNoStates:
      return "the model has no states";
    case Problem::kBadName:
      return "a name must be an upper-case letter followed by upper-case letters, digits or _";
    case Problem::kNameTooLong:
      return "a name is longer than 12 characters";
    case Problem::kReservedName:
      return "names beginning with ZZ belong to the executive";
    case Problem::kDuplicateName:
      return "two rows have the same name";
    case Problem::kNoDerivative:
      return "a state has no derivative";
    case Problem::kNoInitialCondition:
      return "a state has no initial condition";
    case Problem::kWrongBlockType:
      return "/ZZCOMU/ holds logicals, /ZZCOMP/ doubles, /ZZCOMC/ integers, singles and characters";
    case Problem::kRowOutsideBlock:
      return "a row lies outside its block";
    case Problem::kRowsOverlap:
      return "two rows share storage";
    case Problem::kBadBounds:
      return "an array's bounds do not fill its storage";
    case Problem::kNoResidual:
      return "an algebraic variable has no residual";
    case Problem::kNoInitialGuess:
      return "an algebraic variable has no initial guess";
  }
  return "";
}

namespace detail {

constexpr bool validName(std::string_view n) {
  if (n.empty() || n[0] < 'A' || n[0] > 'Z') return false;
  for (char c : n) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Names of the run-time rows, which the kit writes itself.
inline constexpr std::string_view kRunNames[] = {
    "T",      "ZZTICG", "CINT",   "ZZIERR", "ZZNBLK", "ZZICON", "ZZSTFL",
    "ZZFRFL", "ZZICFL", "ZZRNFL", "ZZJEFL", "ZZSEED", "ZZNIST", "ZZNDST",
    "ZZNAVR", "IALG",   "NSTP",   "MAXT",   "MINT",   "ZZXERR", "ZZMERR"};

template <class F>
constexpr void forEachName(const Declaration& d, F&& f) {
  for (const State& s : d.states) {
    f(s.name);
    f(s.derivative);
    f(s.initial);
  }
  for (const Algebraic& a : d.algebraic) {
    f(a.name);
    f(a.residual);
    f(a.initial);
  }
  for (const BlockRows* b : {&d.logicals, &d.reals, &d.others}) {
    for (const Variable& v : b->rows) f(v.name);
  }
}

// A name and where it stands (>= 0 among the model's names, < 0 among the run-time rows),
// keyed by its 64-bit FNV-1a hash.
struct KeyedName {
  std::uint64_t hash = 0;
  std::int64_t index = 0;
};
constexpr std::uint64_t nameHash(std::string_view n) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : n) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

constexpr Verdict checkName(std::string_view n, bool allowReserved) {
  if (n.size() > kMaxNameLength) return {Problem::kNameTooLong, n};
  if (!validName(n)) return {Problem::kBadName, n};
  if (!allowReserved && n.starts_with("ZZ")) return {Problem::kReservedName, n};
  return {};
}

constexpr Verdict checkBlock(const BlockRows& b, std::string_view blockName) {
  for (std::size_t i = 0; i < b.rows.size(); ++i) {
    const Variable& v = b.rows[i];
    const bool typeFits =
        blockName == "/ZZCOMU/" ? v.type == Type::kLogical
        : blockName == "/ZZCOMP/"
            ? v.type == Type::kDouble
            : v.type == Type::kInteger || v.type == Type::kSingle || v.type == Type::kCharacter;
    if (!typeFits) return {Problem::kWrongBlockType, v.name};
    if (v.offset + v.bytes > b.bytes) return {Problem::kRowOutsideBlock, v.name};
    if (v.rank > kMaxRank || (v.type == Type::kCharacter && v.rank + 1 > kMaxRank)) {
      return {Problem::kBadBounds, v.name};
    }
    std::size_t elements = 1;
    for (int k = 0; k < v.rank; ++k) {
      const Bounds r = v.bounds[static_cast<std::size_t>(k)];
      if (r.upper < r.lower) return {Problem::kBadBounds, v.name};
      elements *= static_cast<std::size_t>(r.upper - r.lower + 1);
    }
    if (elements * v.elementBytes != v.bytes) return {Problem::kBadBounds, v.name};
    for (std::size_t j = 0; j < i; ++j) {
      const Variable& w = b.rows[j];
      if (v.offset < w.offset + w.bytes && w.offset < v.offset + v.bytes) {
        return {Problem::kRowsOverlap, v.name};
      }
    }
  }
  return {};
}

}  // namespace detail

// Every rule of the dictionary format that a declaration can break. TORV_MODEL asserts it at
// compile time; the executive applies it again when the model is loaded.
constexpr Verdict check(const Declaration& d) {
  if (d.states.empty()) return {Problem::kNoStates, {}};
  for (const State& s : d.states) {
    if (s.elements < 1) return {Problem::kBadBounds, s.name};
    if (s.derivative.empty()) return {Problem::kNoDerivative, s.name};
    if (s.initial.empty()) return {Problem::kNoInitialCondition, s.name};
  }
  for (const Algebraic& a : d.algebraic) {
    if (a.elements < 1) return {Problem::kBadBounds, a.name};
    if (a.residual.empty()) return {Problem::kNoResidual, a.name};
    if (a.initial.empty()) return {Problem::kNoInitialGuess, a.name};
  }
  Verdict v;
  detail::forEachName(d, [&](std::string_view n) {
    if (v.ok()) v = detail::checkName(n, false);
  });
  if (!v.ok()) return v;
  // Duplicates among the model's names and against the run-time rows; the first name that
  // is one is named. The names are sorted by a hash and only names of the same hash are
  // compared, by the compiler as at load: counting pair by pair, or sorting the texts, outgrows
  // the compiler's evaluation limit at a few hundred names (1,000 algebraic variables have
  // 3,000).
  std::vector<std::string_view> names;
  detail::forEachName(d, [&](std::string_view n) { names.push_back(n); });
  std::vector<detail::KeyedName> keyed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    keyed.push_back({detail::nameHash(names[i]), static_cast<std::int64_t>(i)});
  }
  for (std::size_t k = 0; k < std::size(detail::kRunNames); ++k) {
    keyed.push_back({detail::nameHash(detail::kRunNames[k]), -1 - static_cast<std::int64_t>(k)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const detail::KeyedName& a, const detail::KeyedName& b) {
    return a.hash < b.hash || (a.hash == b.hash && a.index < b.index);
  });
  auto text = [&](std::int64_t index) {
    return index >= 0 ? names[static_cast<std::size_t>(index)]
                      : detail::kRunNames[static_cast<std::size_t>(-1 - index)];
  };
  std::int64_t first = -1;  // the first model name in declaration order that is a duplicate
  for (std::size_t a = 0; a < keyed.size(); ++a) {
    for (std::size_t b = a + 1; b < keyed.size() && keyed[b].hash == keyed[a].hash; ++b) {
      if (text(keyed[a].index) != text(keyed[b].index)) continue;
      for (const std::int64_t i : {keyed[a].index, keyed[b].index}) {
        if (i >= 0 && (first < 0 || i < first)) first = i;
      }
    }
  }
  if (first >= 0) v = {Problem::kDuplicateName, names[static_cast<std::size_t>(first)]};
  if (!v.ok()) return v;
  if (v = detail::checkBlock(d.logicals, "/ZZCOMU/"); !v.ok()) return v;
  if (v = detail::checkBlock(d.reals, "/ZZCOMP/"); !v.ok()) return v;
  if (v = detail::checkBlock(d.others, "/ZZCOMC/"); !v.ok()) return v;
  return {};
}

// ---------------------------------------------------------------- the dictionary tables

namespace detail {

// One row as the builder sees it: a header (type 0) or a variable.
struct RowView {
  std::string_view name;
  std::int32_t type = 0;  // data type and flags
  std::int32_t offset = 0;
  std::int32_t headerBytes = 0;
  int rank = 0;  // descriptor pairs before (0, -1)
  std::array<Bounds, kMaxRank> bounds{};
};

// Walks the rows in dictionary order.
template <class F>
constexpr void forEachRow(const Declaration& d, F&& f) {
  const int n = unknownElements(d);
  auto header = [&](std::string_view name, std::size_t bytes) {
    RowView r;
    r.name = name;
    r.headerBytes = static_cast<std::int32_t>(bytes);
    f(r);
  };
  auto scalar = [&](std::string_view name, Type type, std::int32_t flags, std::size_t offset) {
    RowView r;
    r.name = name;
    r.type = static_cast<std::int32_t>(type) | flags;
    r.offset = static_cast<std::int32_t>(offset);
    f(r);
  };
  auto vector = [&](std::string_view name, Type type, std::int32_t flags, std::size_t offset,
                    int elements, bool array = false) {
    RowView r;
    r.name = name;
    r.type = static_cast<std::int32_t>(type) | flags;
    r.offset = static_cast<std::int32_t>(offset);
    if (elements > 1 || array) {
      r.rank = 1;
      r.bounds[0] = {1, elements};
    }
    f(r);
  };
  constexpr std::int32_t kHC = kHiddenFlag | kConstantFlag;
  header(kBlockNames[0], sizeof(RunControlBlock));
  scalar("T", Type::kDouble, 0, offsetof(RunControlBlock, T));
  scalar("ZZTICG", Type::kDouble, kHC, offsetof(RunControlBlock, ZZTICG));
  scalar("CINT", Type::kDouble, kConstantFlag, offsetof(RunControlBlock, CINT));
  scalar("ZZIERR", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZIERR));
  scalar("ZZNBLK", Type::kInteger, kHC, offsetof(RunControlBlock, ZZNBLK));
  scalar("ZZICON", Type::kInteger, kHiddenFlag, offsetof(RunControlBlock, ZZICON));
  scalar("ZZSTFL", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZSTFL));
  scalar("ZZFRFL", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZFRFL));
  scalar("ZZICFL", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZICFL));
  scalar("ZZRNFL", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZRNFL));
  scalar("ZZJEFL", Type::kLogical, kHiddenFlag, offsetof(RunControlBlock, ZZJEFL));
  scalar("ZZSEED", Type::kInteger, kHC, offsetof(RunControlBlock, ZZSEED));
  scalar("ZZNIST", Type::kInteger, kHC, offsetof(RunControlBlock, ZZNIST));
  header(kBlockNames[1], sizeof(DelayStateCountBlock));
  scalar("ZZNDST", Type::kInteger, kHC, 0);
  header(kBlockNames[2], sizeof(AlgebraicCountBlock));
  scalar("ZZNAVR", Type::kInteger, kHC, 0);
  header(kBlockNames[3], sizeof(AlgorithmBlock));
  scalar("IALG", Type::kInteger, kConstantFlag, 0);
  header(kBlockNames[4], sizeof(StepCountBlock));
  scalar("NSTP", Type::kInteger, kConstantFlag, 0);
  header(kBlockNames[5], sizeof(MaximumStepBlock));
  scalar("MAXT", Type::kDouble, kConstantFlag, 0);
  header(kBlockNames[6], sizeof(MinimumStepBlock));
  scalar("MINT", Type::kDouble, kConstantFlag, 0);

  const std::size_t vectorBytes = 8 * static_cast<std::size_t>(n);
  header(kBlockNames[7], vectorBytes);
  std::size_t at = 0;
  // The three state-sized blocks: the states' rows, then the algebraic variables' rows.
  auto startFlags = [](const InitialCondition& start) {
    return start.kind == Start::kFixed ? kHC : start.kind == Start::kParameter ? kConstantFlag : 0;
  };
  for (const State& s : d.states) {
    vector(s.name, Type::kDouble, 0, at, s.elements);
    at += 8 * static_cast<std::size_t>(s.elements);
  }
  for (const Algebraic& a : d.algebraic) {
    vector(a.name, Type::kDouble, 0, at, a.elements);
    at += 8 * static_cast<std::size_t>(a.elements);
  }
  header(kBlockNames[8], vectorBytes);
  at = 0;
  for (const State& s : d.states) {
    vector(s.derivative, Type::kDouble, kHiddenFlag, at, s.elements);
    at += 8 * static_cast<std::size_t>(s.elements);
  }
  for (const Algebraic& a : d.algebraic) {
    vector(a.residual, Type::kDouble, kHiddenFlag, at, a.elements);
    at += 8 * static_cast<std::size_t>(a.elements);
  }
  header(kBlockNames[9], vectorBytes);
  at = 0;
  for (const State& s : d.states) {
    vector(s.initial, Type::kDouble, startFlags(s.start), at, s.elements);
    at += 8 * static_cast<std::size_t>(s.elements);
  }
  for (const Algebraic& a : d.algebraic) {
    vector(a.initial, Type::kDouble, startFlags(a.start), at, a.elements);
    at += 8 * static_cast<std::size_t>(a.elements);
  }
  header(kBlockNames[10], 4 * static_cast<std::size_t>(n));
  vector("ZZXERR", Type::kSingle, kHC, 0, n, true);
  header(kBlockNames[11], 4 * static_cast<std::size_t>(n));
  vector("ZZMERR", Type::kSingle, kHC, 0, n, true);

  const BlockRows* own[] = {&d.logicals, &d.reals, &d.others};
  for (int b = 0; b < 3; ++b) {
    header(kBlockNames[kRunBlockCount + b], own[b]->bytes);
    for (const Variable& v : own[b]->rows) {
      RowView r;
      r.name = v.name;
      r.type = static_cast<std::int32_t>(v.type) | static_cast<std::int32_t>(v.role);
      r.offset = static_cast<std::int32_t>(v.offset);
      // A character variable's text length is its first descriptor pair.
      int k = 0;
      if (v.type == Type::kCharacter) {
        r.bounds[static_cast<std::size_t>(k++)] = {1, static_cast<std::int32_t>(v.elementBytes)};
      }
      for (int j = 0; j < v.rank && k < kMaxRank; ++j) {
        r.bounds[static_cast<std::size_t>(k++)] = v.bounds[static_cast<std::size_t>(j)];
      }
      r.rank = k;
      f(r);
    }
  }
}

constexpr bool isHeader(const RowView& r) {
  return (r.type & 15) == 0;
}
constexpr int descriptorWords(const RowView& r) {
  if (isHeader(r)) return 2;
  return r.rank > 0 ? 2 * r.rank + 2 : 0;
}

struct Sizes {
  int rows = 0;
  std::size_t nameChars = 0;
  int descriptorWords = 0;
};
constexpr Sizes sizesOf(const Declaration& d) {
  Sizes s;
  forEachRow(d, [&](const RowView& r) {
    ++s.rows;
    s.nameChars += r.name.size() + 1;
    s.descriptorWords += descriptorWords(r);
  });
  return s;
}

template <int Rows, std::size_t NameChars, int DescriptorWords>
struct Tables {
  std::array<std::int32_t, 3 * (Rows + 1)> rows{};
  std::array<char, NameChars + 1> names{};
  std::array<std::int32_t, DescriptorWords> descriptors{};
  TableView view() const {
    return {rows.data(), names.data(), descriptors.data(), Rows, DescriptorWords};
  }
};

template <int Rows, std::size_t NameChars, int DescriptorWords>
constexpr Tables<Rows, NameChars, DescriptorWords> build(const Declaration& d) {
  Tables<Rows, NameChars, DescriptorWords> t;
  int k = 0;
  std::size_t name = 0;  // 0-based cursors
  int descriptor = 0;
  forEachRow(d, [&](const RowView& r) {
    std::int32_t type = r.type;
    if (descriptorWords(r) > 0) {
      type |= (descriptor + 1) << kDescriptorShift;
      if (isHeader(r)) {
        t.descriptors[static_cast<std::size_t>(descriptor++)] = 1;
        t.descriptors[static_cast<std::size_t>(descriptor++)] = r.headerBytes;
      } else {
        for (int j = 0; j < r.rank; ++j) {
          t.descriptors[static_cast<std::size_t>(descriptor++)] =
              r.bounds[static_cast<std::size_t>(j)].lower;
          t.descriptors[static_cast<std::size_t>(descriptor++)] =
              r.bounds[static_cast<std::size_t>(j)].upper;
        }
        t.descriptors[static_cast<std::size_t>(descriptor++)] = 0;
        t.descriptors[static_cast<std::size_t>(descriptor++)] = -1;
      }
    }
    t.rows[static_cast<std::size_t>(3 * k)] = type;
    t.rows[static_cast<std::size_t>(3 * k + 1)] = r.offset;
    t.rows[static_cast<std::size_t>(3 * k + 2)] = static_cast<std::int32_t>(name + 1);
    for (char c : r.name) t.names[name++] = c;
    t.names[name++] = ';';
    ++k;
  });
  t.names[name] = '\0';
  return t;
}

}  // namespace detail

// The dictionary tables of declaration D, built at compile time.
template <const Declaration& D>
inline constexpr auto kTablesOf = detail::build<
    detail::sizesOf(D).rows, detail::sizesOf(D).nameChars, detail::sizesOf(D).descriptorWords>(D);

}  // namespace torv::kit

#endif
