// model_kit.h - the TORV model kit: how a model declares its variables and supplies its code.
//
// A model is a declaration and three routines. The declaration lists the states (each with
// its derivative and initial condition), the algebraic variables of a differential-algebraic
// model (each with its residual and initial guess) and the rows of the model's own storage blocks
// /ZZCOMU/ (logicals), /ZZCOMP/ (doubles) and /ZZCOMC/ (integers, singles, characters), each
// row bound to a member of a plain struct. From it the kit builds, at compile time, the model
// dictionary the executive reads (rows, name list, dimension descriptors), with the run-time
// blocks /ZZCOMI/ .. /ZZCOMM/ in front. The routines are the INITIAL section, the derivative
// routine and the termination test; they reach every variable through struct members and
// plain arrays, never by name. docs/models.md walks through a whole model.
//
//   struct Reals { double MU = 1000.0; };
//   constexpr torv::kit::State kStates[] = {
//       torv::kit::state("X1", "Z1X1", "X1IC", torv::kit::startsAt(2.0)), ...};
//   constexpr torv::kit::Variable kReals[] = {TORV_ROW(Reals, MU, torv::kit::kParameter)};
//   constexpr torv::kit::Declaration kModel{.states = kStates,
//                                           .reals = torv::kit::block<Reals>(kReals)};
//   class Vdpol final : public torv::kit::Model<kModel, Reals> { ... };
//   TORV_MODEL(Vdpol, kModel)
#ifndef TORV_MODEL_KIT_H
#define TORV_MODEL_KIT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace torv::kit {

// ---------------------------------------------------------------- values and rows

// Data types of the dictionary's type word (bits 0-3) and its two class flags.
enum class Type : std::int32_t {
  kSingle = 1,
  kInteger = 2,
  kLogical = 3,
  kDouble = 4,
  kCharacter = 5
};
inline constexpr std::int32_t kHiddenFlag = 1 << 4;
inline constexpr std::int32_t kConstantFlag = 1 << 5;

// What a row is to the user: a computed variable, a parameter the user sets (DISPLAY
// /CONSTANTS shows it), or either of them hidden from the listings.
enum class Role : std::int32_t {
  kVariable = 0,
  kParameter = kConstantFlag,
  kHiddenVariable = kHiddenFlag,
  kHiddenConstant = kHiddenFlag | kConstantFlag,
};
inline constexpr Role kVariable = Role::kVariable;
inline constexpr Role kParameter = Role::kParameter;
inline constexpr Role kHiddenVariable = Role::kHiddenVariable;
inline constexpr Role kHiddenConstant = Role::kHiddenConstant;

// Logicals are 32-bit words: -1 true, 0 false, tested on bit 0.
inline constexpr std::int32_t kTrue = -1;
inline constexpr std::int32_t kFalse = 0;
constexpr bool isTrue(std::int32_t logical) {
  return (logical & 1) != 0;
}

// A computed value not computed yet (the single-precision marker, widened).
inline constexpr double kUnset = static_cast<double>(5.5555E33f);

// The listings give a name 12 characters; a longer one would push its value out of line.
inline constexpr std::size_t kMaxNameLength = 12;
inline constexpr int kMaxRank = 7;

struct Bounds {
  std::int32_t lower = 1;
  std::int32_t upper = 1;
};

// One row of the model's own blocks, bound to a struct member by TORV_ROW.
struct Variable {
  std::string_view name;
  Type type = Type::kDouble;
  Role role = Role::kVariable;
  std::size_t offset = 0;        // bytes from the start of its block
  std::size_t bytes = 0;         // bytes of the member
  std::size_t elementBytes = 0;  // one element (a character element: its length)
  int rank = 0;                  // 0 for a scalar
  std::array<Bounds, kMaxRank> bounds{};

  // The same row with other subscript bounds, (lower, upper) per dimension, first subscript
  // fastest; the elements must still fill the member.
  constexpr Variable withBounds(std::initializer_list<Bounds> dims) const {
    Variable v = *this;
    v.rank = 0;
    for (Bounds b : dims) {
      if (v.rank < kMaxRank) v.bounds[static_cast<std::size_t>(v.rank)] = b;
      ++v.rank;
    }
    return v;
  }
};

namespace detail {

template <class Element>
constexpr Type typeOf() {
  if constexpr (std::is_same_v<Element, double>) {
    return Type::kDouble;
  } else if constexpr (std::is_same_v<Element, float>) {
    return Type::kSingle;
  } else if constexpr (std::is_same_v<Element, std::int32_t>) {
    return Type::kInteger;
  } else {
    static_assert(std::is_same_v<Element, char>,
                  "TORV model declaration: a row must be double, float, std::int32_t or char[N]");
    return Type::kCharacter;
  }
}

// Extents of a C array, innermost first: the dictionary's first subscript runs fastest.
template <class Member, int Rank = std::rank_v<Member>>
constexpr void extentsOf(Variable& v, int skip) {
  if constexpr (Rank > 0) {
    const int rank = Rank - skip;
    v.rank = rank;
    auto put = [&]<std::size_t... I>(std::index_sequence<I...>) {
      const std::size_t e[] = {std::extent_v<Member, I>...};
      for (int k = 0; k < rank && k < kMaxRank; ++k) {
        v.bounds[static_cast<std::size_t>(k)] = {1,
                                                 static_cast<std::int32_t>(e[Rank - 1 - skip - k])};
      }
    };
    put(std::make_index_sequence<Rank>{});
  }
}

template <class Member, bool Logical>
constexpr Variable bind(std::string_view name, std::size_t offset, Role role) {
  using Element = std::remove_all_extents_t<Member>;
  static_assert(!Logical || std::is_same_v<Element, std::int32_t>,
                "TORV model declaration: a logical row must be a std::int32_t member");
  Variable v;
  v.name = name;
  v.type = typeOf<Element>();
  v.role = role;
  v.offset = offset;
  v.bytes = sizeof(Member);
  v.elementBytes = sizeof(Element);
  if (Logical) v.type = Type::kLogical;
  if (v.type == Type::kCharacter) {
    // The last extent is the text length; the others make an array of texts.
    constexpr bool kTexts = std::rank_v<Member> != 0;
    if constexpr (kTexts) {
      v.elementBytes = std::extent_v<Member, std::rank_v<Member> - 1>;
      extentsOf<Member>(v, 1);
    }
  } else {
    extentsOf<Member>(v, 0);
  }
  return v;
}

}  // namespace detail

// A row for `member` of struct `Block`, named as the member is. TORV_LOGICAL_ROW marks a
// std::int32_t member as a logical.
#define TORV_ROW(Block, member, role) \
  ::torv::kit::detail::bind<decltype(Block::member), false>(#member, offsetof(Block, member), role)
#define TORV_LOGICAL_ROW(Block, member, role) \
  ::torv::kit::detail::bind<decltype(Block::member), true>(#member, offsetof(Block, member), role)

// ---------------------------------------------------------------- states

// How a state's initial condition is given: a fixed literal (a hidden constant), a
// parameter the user may SET, or a value the INITIAL section computes.
enum class Start : std::int32_t { kFixed, kParameter, kComputed };
struct InitialCondition {
  Start kind = Start::kFixed;
  double value = 0.0;
};
constexpr InitialCondition fixedStart(double value) {
  return {Start::kFixed, value};
}
constexpr InitialCondition startsAt(double value) {
  return {Start::kParameter, value};
}
constexpr InitialCondition computedStart() {
  return {Start::kComputed, kUnset};
}

// A state (a row of /ZZCOMS/), its derivative (/ZZCOMD/, hidden) and its initial condition
// (/ZZCOMZ/); `elements` > 1 makes all three arrays with bounds 1..elements.
struct State {
  std::string_view name;
  std::string_view derivative;
  std::string_view initial;
  InitialCondition start;
  int elements = 1;
};
constexpr State state(std::string_view name, std::string_view derivative, std::string_view initial,
                      InitialCondition start, int elements = 1) {
  return {name, derivative, initial, start, elements};
}

// An algebraic (implicit) variable: an unknown the derivative routine does not integrate but
// makes its residual vanish, as in a differential-algebraic model. Its value lies in /ZZCOMS/
// after every state, its residual in /ZZCOMD/ after every derivative (hidden, as a derivative
// is) and its initial guess in /ZZCOMZ/ after every initial condition; the executive counts
// the elements in ZZNAVR and solves for them (the implicit solver under IALG 1 to 9, together
// with the states under IALG 10). `elements` > 1 makes all three arrays with bounds
// 1..elements.
struct Algebraic {
  std::string_view name;
  std::string_view residual;
  std::string_view initial;
  InitialCondition start;
  int elements = 1;
};
constexpr Algebraic algebraic(std::string_view name, std::string_view residual,
                              std::string_view initial, InitialCondition start, int elements = 1) {
  return {name, residual, initial, start, elements};
}

// ---------------------------------------------------------------- the declaration

// The rows of one of the model's blocks and the block's size.
struct BlockRows {
  std::span<const Variable> rows{};
  std::size_t bytes = 0;
};
template <class Block>
constexpr BlockRows block(std::span<const Variable> rows) {
  static_assert(std::is_standard_layout_v<Block>,
                "TORV model declaration: a storage block must be a standard-layout struct");
  return {rows, std::is_empty_v<Block> ? 0 : sizeof(Block)};
}

// Run-control defaults: one integration block.
struct RunDefaults {
  double cint = 0.1;      // communication interval
  std::int32_t ialg = 5;  // integration algorithm (5: fourth-order Runge-Kutta)
  std::int32_t nstp = 10;
  double maxt = 1.0E10;  // maximum step
  double mint = 1.0E-12;
  float absoluteError = 1.0E-4f;  // ZZXERR of every state
  float relativeError = 1.0E-4f;  // ZZMERR of every state
  std::int32_t seed = 55555555;
};

struct Declaration {
  std::span<const State> states{};
  std::span<const Algebraic> algebraic{};  // after the states, in every state-sized block
  BlockRows logicals{};                    // /ZZCOMU/: logicals only
  BlockRows reals{};                       // /ZZCOMP/: doubles only
  BlockRows others{};                      // /ZZCOMC/: integers, singles and characters
  RunDefaults run{};
};

// Elements of the integrated states (ZZNIST).
constexpr int stateElements(const Declaration& d) {
  int n = 0;
  for (const State& s : d.states) n += s.elements;
  return n;
}
// Elements of the algebraic variables (ZZNAVR).
constexpr int algebraicElements(const Declaration& d) {
  int n = 0;
  for (const Algebraic& a : d.algebraic) n += a.elements;
  return n;
}
// Elements of the state vector /ZZCOMS/ (and of /ZZCOMD/, /ZZCOMZ/, ZZXERR, ZZMERR): the
// states, then the algebraic variables.
constexpr int unknownElements(const Declaration& d) {
  return stateElements(d) + algebraicElements(d);
}

// ---------------------------------------------------------------- the run-time blocks

// /ZZCOMI/: the run-control variables.
struct RunControlBlock {
  double T;
  double ZZTICG;
  double CINT;
  std::int32_t ZZIERR;
  std::int32_t ZZNBLK;
  std::int32_t ZZICON;
  std::int32_t ZZSTFL;
  std::int32_t ZZFRFL;
  std::int32_t ZZICFL;
  std::int32_t ZZRNFL;
  std::int32_t ZZJEFL;
  std::int32_t ZZSEED;
  std::int32_t ZZNIST;
};
// /ZZCOMJ/, /ZZCOMV/, /ZZCOMA/, /ZZCOMN/, /ZZCOMH/, /ZZCOMG/: one entry per integration block.
struct DelayStateCountBlock {
  std::int32_t ZZNDST;
};
struct AlgebraicCountBlock {
  std::int32_t ZZNAVR;
};
struct AlgorithmBlock {
  std::int32_t IALG;
};
struct StepCountBlock {
  std::int32_t NSTP;
};
struct MaximumStepBlock {
  double MAXT;
};
struct MinimumStepBlock {
  double MINT;
};
// /ZZCOMS/, /ZZCOMD/, /ZZCOMZ/ and /ZZCOMX/, /ZZCOMM/.
template <int N>
struct StateVector {
  double value[N];
};
template <int N>
struct ErrorBounds {
  float value[N];
};

// The twelve blocks the executive registers itself, for a model of N unknowns (state and
// algebraic elements).
template <int N>
struct RunStorage {
  RunControlBlock zzcomi;
  DelayStateCountBlock zzcomj;
  AlgebraicCountBlock zzcomv;
  AlgorithmBlock zzcoma;
  StepCountBlock zzcomn;
  MaximumStepBlock zzcomh;
  MinimumStepBlock zzcomg;
  StateVector<N> zzcoms;
  StateVector<N> zzcomd;
  StateVector<N> zzcomz;
  ErrorBounds<N> zzcomx;
  ErrorBounds<N> zzcomm;
};

// Where the fifteen blocks live, in registration order (/ZZCOMI/ .. /ZZCOMM/, then /ZZCOMU/,
// /ZZCOMP/, /ZZCOMC/).
inline constexpr int kBlockCount = 15;
inline constexpr int kRunBlockCount = 12;
inline constexpr std::string_view kBlockNames[kBlockCount] = {
    "/ZZCOMI/", "/ZZCOMJ/", "/ZZCOMV/", "/ZZCOMA/", "/ZZCOMN/", "/ZZCOMH/", "/ZZCOMG/", "/ZZCOMS/",
    "/ZZCOMD/", "/ZZCOMZ/", "/ZZCOMX/", "/ZZCOMM/", "/ZZCOMU/", "/ZZCOMP/", "/ZZCOMC/"};
using BlockList = std::array<void*, kBlockCount>;

// The run-time blocks of `storage` (N = unknownElements(d)) at the declaration's defaults:
// T = 0, the run-control words (ZZNIST and ZZNAVR from the declaration), the error bounds,
// states, algebraic variables, derivatives and residuals unset, initial conditions and
// guesses as declared.
template <int N>
void resetRunStorage(RunStorage<N>& s, const Declaration& d);
void resetRunBlocks(const BlockList& blocks, const Declaration& d);

// ---------------------------------------------------------------- the model's code

// What the executive does for the equations during a run.
class Services {
 public:
  virtual ~Services() = default;
  // Sets ZZSTFL so the run ends at this communication point; a non-blank message is written.
  virtual void requestStop(std::string_view message) = 0;
  // The system variable NDBUG: debug dumps still to write during runs, and the dump itself.
  virtual int debugDumpsLeft() = 0;
  virtual void setDebugDumpsLeft(int count) = 0;
  virtual void writeBlockDump(int block) = 0;
  // Writes a note (a model's own diagnostics, such as an FMU's logger messages), or an error
  // message (which fails the command in progress).
  virtual void note(std::string_view text) { (void)text; }
  virtual void error(std::string_view text) { (void)text; }
  // State events (a model that declares some, ModelCode::stateEventCount): the derivative
  // routine gives the present value of event `number` (1-based) at every evaluation, and the
  // executive locates the time where one changes sign by its crossing search.
  virtual void stateEvent(int number, double value) {
    (void)number;
    (void)value;
  }
  // The model's next time event (one at a time: a new one replaces the last); the run steps
  // to that time exactly.
  virtual void timeEvent(double time) { (void)time; }
  // True while the derivative routine runs to service a located state event or a time event
  // of the model's: the model then takes the event (its discrete changes, a reset of states).
  virtual bool servicingEvent() const { return false; }
};

// The run as the model's routines see it: time, states, derivatives and initial conditions
// as plain arrays in declaration order, and the stop request. Nothing here looks a name up.
// A model with algebraic variables finds them, their residuals and initial guesses through
// algebraic(), residuals() and initialGuesses(): the same vectors from `stateElements` on.
class Run {
 public:
  Run(RunControlBlock& control, double* states, double* derivatives, double* initial,
      Services& services, int stateElements = 0)
      : control_(control),
        x_(states),
        dx_(derivatives),
        ic_(initial),
        n_(stateElements < 0 ? 0 : stateElements),
        services_(services) {}

  double t() const { return control_.T; }
  double cint() const { return control_.CINT; }
  // True during the INITIAL section and the first termination test of a run.
  bool initialising() const { return isTrue(control_.ZZICFL); }
  const double* states() const { return x_; }
  double* derivatives() { return dx_; }
  double* initialConditions() { return ic_; }
  // The algebraic variables, in declaration order: the solvers set them, the derivative
  // routine reads them and writes one residual for each, which the solvers drive to 0.
  const double* algebraic() const { return x_ + n_; }
  double* residuals() { return dx_ + n_; }
  // Their initial guesses, which the INITIAL section may compute.
  double* initialGuesses() { return ic_ + n_; }
  void requestStop(std::string_view message = {}) { services_.requestStop(message); }
  Services& services() { return services_; }

 private:
  RunControlBlock& control_;
  double* x_;
  double* dx_;
  double* ic_;
  std::ptrdiff_t n_;  // state elements: where the algebraic variables begin
  Services& services_;
};

// The three routines of a model and where its blocks live. Derive from Model<> below rather
// than from this directly.
class ModelCode {
 public:
  virtual ~ModelCode() = default;
  // The fifteen storage blocks, in registration order.
  virtual BlockList blocks() = 0;
  // The INITIAL section: runs at every START and ANALYZE after the initial conditions were
  // copied to the states; it may compute initial conditions and constants.
  virtual void initial(Run&) {}
  // Every derivative (and every computed variable) at the present T and states. Called from
  // the integrators' inner loops: no allocation, no I/O.
  virtual void derivatives(Run& run) = 0;
  // Once per communication point: call run.requestStop() to end the run there.
  virtual void terminationTest(Run& run) = 0;
  // How many state events the derivative routine keeps current (Services::stateEvent).
  virtual int stateEventCount() const { return 0; }
  // An analytic Jacobian (the linearisation's, outside runs): d unknowns / d knowns at the
  // present point into `j`, column by column, `ld` apart; the variables are addresses of
  // double elements of the model's blocks. False (the default) where the model has none for
  // these: the linearisation then takes differences.
  virtual bool jacobian(Run& run, std::span<const double* const> knowns,
                        std::span<const double* const> unknowns, double* j, std::size_t ld) {
    (void)run;
    (void)knowns;
    (void)unknowns;
    (void)j;
    (void)ld;
    return false;
  }
  // Set while the steady-state finder (ANALYZE TRIM) runs and cleared after it: a model with
  // limiters may then give them a small slope beyond their limits, so that a saturated one
  // still tells the finder which way to go.
  virtual void setLimiterLeak(bool on) { (void)on; }
  // After SAVE wrote the save file `file`, and after RESTORE read it: a model whose state is
  // more than its variables (an FMU) keeps the rest beside the file and takes it back.
  virtual void saved(Services& services, std::string_view file) {
    (void)services;
    (void)file;
  }
  virtual void restored(Services& services, std::string_view file) {
    (void)services;
    (void)file;
  }
};

// An empty block.
struct NoRows {};

// The usual base of a model: it holds the run-time blocks at the declaration's defaults and
// the model's three blocks (`logicals`, `reals`, `others`) default-constructed, so their
// members' initialisers are the parameters' defaults.
template <const Declaration& D, class Reals, class Logicals = NoRows, class Others = NoRows>
class Model : public ModelCode {
 public:
  Model() { resetRunStorage(runStorage, D); }
  BlockList blocks() final {
    RunStorage<unknownElements(D)>& s = runStorage;
    return {&s.zzcomi, &s.zzcomj, &s.zzcomv, &s.zzcoma, &s.zzcomn, &s.zzcomh, &s.zzcomg, &s.zzcoms,
            &s.zzcomd, &s.zzcomz, &s.zzcomx, &s.zzcomm, &logicals, &reals,    &others};
  }

 protected:
  RunStorage<unknownElements(D)> runStorage{};
  Logicals logicals{};
  Reals reals{};
  Others others{};
};

// Type word bits 8-31: the 1-based word position of the row's descriptor.
inline constexpr int kDescriptorShift = 8;

// The three tables in the documented format: rows of (type word, byte offset in the block,
// 1-based name position) ended by a row of zeros; the name list ("/ZZCOMI/;T;...;"); the
// descriptors ((1, bytes) for a block header, (lower, upper) pairs ended by (0, -1) for an
// array).
struct TableView {
  const std::int32_t* rows = nullptr;
  const char* names = nullptr;
  const std::int32_t* descriptors = nullptr;
  int rowCount = 0;  // rows before the terminating one
  int descriptorWords = 0;
};

// What a plug-in's entry layer needs from its model: the tables, the declaration and a
// factory for the code.
struct Definition {
  TableView tables;
  const Declaration* declaration = nullptr;
  std::unique_ptr<ModelCode> (*create)() = nullptr;
  // For a plug-in whose model is read from a file the host names (fmu.so): opens it before
  // anything else is asked of the plug-in. Returns 1, or 0 with a one-line reason in `error`
  // (cut to `size`); on success `error` holds notes for the host to show, lines split by \n.
  int (*openFile)(const char* path, char* error, int size) = nullptr;
};

// Defined once in every plug-in, by TORV_MODEL: the model its executive runs.
const Definition& pluginModel();

template <int N>
void resetRunStorage(RunStorage<N>& s, const Declaration& d) {
  resetRunBlocks({&s.zzcomi, &s.zzcomj, &s.zzcomv, &s.zzcoma, &s.zzcomn, &s.zzcomh, &s.zzcomg,
                  &s.zzcoms, &s.zzcomd, &s.zzcomz, &s.zzcomx, &s.zzcomm, nullptr, nullptr, nullptr},
                 d);
}

// Declares the plug-in's model: class C (a ModelCode with a default constructor) under
// declaration D, at global scope. A declaration that breaks the dictionary format
// (kit::check, model_kit_tables.h) fails to compile here with the rule it breaks.
#define TORV_MODEL(C, D)                                                                       \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNoStates,              \
                "TORV model declaration: the model has no states");                            \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kBadName,               \
                "TORV model declaration: a name must be an upper-case letter followed by "     \
                "upper-case letters, digits or _");                                            \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNameTooLong,           \
                "TORV model declaration: a name is longer than 12 characters");                \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kReservedName,          \
                "TORV model declaration: names beginning with ZZ belong to the executive");    \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kDuplicateName,         \
                "TORV model declaration: two rows have the same name");                        \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNoDerivative,          \
                "TORV model declaration: a state has no derivative");                          \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNoInitialCondition,    \
                "TORV model declaration: a state has no initial condition");                   \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNoResidual,            \
                "TORV model declaration: an algebraic variable has no residual");              \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kNoInitialGuess,        \
                "TORV model declaration: an algebraic variable has no initial guess");         \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kWrongBlockType,        \
                "TORV model declaration: /ZZCOMU/ holds logicals, /ZZCOMP/ doubles, /ZZCOMC/ " \
                "integers, singles and characters");                                           \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kRowOutsideBlock,       \
                "TORV model declaration: a row lies outside its block");                       \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kRowsOverlap,           \
                "TORV model declaration: two rows share storage");                             \
  static_assert(::torv::kit::check(D).problem != ::torv::kit::Problem::kBadBounds,             \
                "TORV model declaration: an array's bounds do not fill its storage");          \
  const ::torv::kit::Definition& ::torv::kit::pluginModel() {                                  \
    static const ::torv::kit::Definition definition{                                           \
        ::torv::kit::kTablesOf<D>.view(), &(D),                                                \
        []() -> std::unique_ptr<::torv::kit::ModelCode> { return std::make_unique<C>(); }};    \
    return definition;                                                                         \
  }

}  // namespace torv::kit

// The rules a declaration must keep and the compile-time builder of the tables.
#include <torv/model_kit_tables.h>

#endif
