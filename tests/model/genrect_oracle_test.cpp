// genrect_oracle_test.cpp - the derivative routine at a table of operating points against a
// separate evaluation of the same equations.
//
// model/oracle/genrect_oracle.py evaluates the equations on its own (Python, double arithmetic)
// at points chosen to take every branch: both ends of the exciter and speed-controller limiters,
// with and without the steady-state finder's leak, each anti-windup condition, the rectifier's
// commutation angle found, held at its bound and without a root, its overlap angle at zero,
// inside and at 60 degrees, and the capacitor charging, discharging, empty and switched off. The
// table it wrote, model/oracle/operating_points.txt, is read here; each point is set in the
// model and in the reference solver's own right-hand side, and every derivative and computed
// variable must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/genrect_equations.h"
#include "reference/genrect_reference_equations.h"

namespace torv::genrect {
namespace {

constexpr const char* kStateNames[kStateCount] = {
    "IAPM",     "IRRF",     "IVERROREX", "IWRMERRPM", "LAMFDSM", "LAMKD1SM", "LAMKD2SM",
    "LAMKD3SM", "LAMKQ1SM", "LAMKQ2SM",  "LAMKQ3SM",  "VDC1",    "WRM"};

// Every real of ZZCOMP by its name.
double* variable(ModelVariableBlock& block, const std::string& name) {
#define TORV_ORACLE_LOOKUP(member, ...) \
  if (name == #member) return &block.member;
  TORV_GENRECT_ZZCOMP(TORV_ORACLE_LOOKUP, TORV_ORACLE_LOOKUP)
#undef TORV_ORACLE_LOOKUP
  return nullptr;
}

struct OperatingPoint {
  std::string name;
  std::map<std::string, std::string> branches;
  bool leak = false;
  std::int32_t cflag = kTrue;
  std::vector<std::pair<std::string, double>> constants;
  std::map<std::string, double> states;
  std::vector<std::pair<std::string, double>> expected;
};

std::vector<OperatingPoint> readTable() {
  std::ifstream in(std::string(TORV_TEST_SOURCE) + "/model/oracle/operating_points.txt");
  std::vector<OperatingPoint> points;
  if (!in) return points;
  std::string line;
  OperatingPoint point;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    std::string name;
    double value = 0.0;
    if (key == "point") {
      point = OperatingPoint{};
      words >> point.name;
    } else if (key == "branches") {
      for (std::string pair; words >> pair;) {
        const auto eq = pair.find('=');
        point.branches[pair.substr(0, eq)] = pair.substr(eq + 1);
      }
    } else if (key == "leak") {
      int leak = 0;
      words >> leak;
      point.leak = leak != 0;
    } else if (key == "cflag") {
      words >> point.cflag;
    } else if (key == "set" && words >> name >> value) {
      point.constants.emplace_back(name, value);
    } else if (key == "state" && words >> name >> value) {
      point.states[name] = value;
    } else if (key == "expect" && words >> name >> value) {
      point.expected.emplace_back(name, value);
    } else if (key == "end") {
      points.push_back(point);
    } else {
      ADD_FAILURE() << "unreadable line in the table: " << line;
    }
  }
  return points;
}

class NoServices final : public ModelServices {
 public:
  void requestStop(std::string_view) override {}
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
};

class GenrectOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { points = new std::vector<OperatingPoint>(readTable()); }
  static void TearDownTestSuite() {
    delete points;
    points = nullptr;
  }
  // The model's storage as a START would leave it for this point: constants changed, the
  // INITIAL section run, the states set.
  static void setUp(const OperatingPoint& point, Equations& model) {
    Storage& s = model.storage();
    for (const auto& [name, value] : point.constants) {
      double* slot = variable(s.zzcomp, name);
      ASSERT_NE(slot, nullptr) << name;
      *slot = value;
    }
    s.zzcomu.CFLAGRF = point.cflag;
    model.initialSection();
    for (int i = 0; i < kStateCount; ++i) {
      const auto it = point.states.find(kStateNames[i]);
      ASSERT_NE(it, point.states.end()) << kStateNames[i];
      s.zzcoms.value[i] = it->second;
    }
    model.setLimiterLeak(point.leak);
  }
  static inline std::vector<OperatingPoint>* points = nullptr;
};

// Measured: the table and both evaluations here agree exactly (the same operations in the
// same order on the same libm). Another compiler or libm may round differently; the worst-
// conditioned result, PIAPM at the steady point (a small remainder of the armature voltage
// balance), moves by 8e-11 of its size when one state changes by one unit in the last place, so
// the bound is about ten times that. A wrong coefficient or sign moves values by far more. The
// size of a value is its own, or a thousandth of the largest it takes over the table where it
// is itself a cancellation remainder near zero.
constexpr double kRelativeTolerance = 1e-9;

// The tolerance floor of each name: the largest magnitude it takes over the table.
std::map<std::string, double> scales(const std::vector<OperatingPoint>& table) {
  std::map<std::string, double> scale;
  for (const auto& point : table) {
    for (const auto& [name, value] : point.expected) {
      scale[name] = std::max(scale[name], std::fabs(value));
    }
  }
  return scale;
}

TEST_F(GenrectOracleTest, TableCoversEveryBranch) {
  ASSERT_FALSE(points->empty()) << "model/oracle/operating_points.txt is missing or empty";
  const std::map<std::string, std::set<std::string>> required = {
      {"vfd", {"low", "inside", "high"}},
      {"vapm", {"low", "inside", "high"}},
      {"windup", {"hold-high", "hold-low", "integrate"}},
      {"alpha", {"found", "bound", "no-root"}},
      {"mu", {"bottom", "inside", "top"}},
      {"capacitor", {"charging", "discharging", "empty", "off"}},
  };
  std::map<std::string, std::set<std::string>> reached;
  bool leakHigh = false, leakLow = false;
  for (const auto& point : *points) {
    for (const auto& [key, branch] : point.branches) reached[key].insert(branch);
    if (point.leak && point.branches.at("vfd") == "high") leakHigh = true;
    if (point.leak && point.branches.at("vfd") == "low") leakLow = true;
  }
  for (const auto& [key, branches] : required) {
    for (const auto& branch : branches) {
      EXPECT_TRUE(reached[key].count(branch)) << key << "=" << branch << " not in the table";
    }
  }
  EXPECT_TRUE(leakHigh && leakLow) << "the leaking limiter is not tried at both ends";
}

int stateIndex(const std::string& derivativeName) {
  for (int i = 0; i < kStateCount; ++i) {
    if (derivativeName.substr(2) == kStateNames[i]) return i;
  }
  return -1;
}

// Compares one evaluation with the table at every point; `evaluate` returns the value of a
// name there, or NaN for a name it does not have.
template <typename Evaluate>
double compareWithTable(const std::vector<OperatingPoint>& table, Evaluate&& evaluate,
                        int& compared) {
  const auto scale = scales(table);
  double worst = 0.0;
  for (const auto& point : table) {
    SCOPED_TRACE(point.name);
    auto value = evaluate(point);
    for (const auto& [name, expected] : point.expected) {
      const double actual = value(name);
      if (std::isnan(actual)) continue;
      ++compared;
      const double size = std::max(std::fabs(expected), 1e-3 * scale.at(name));
      const double relative = size > 0.0 ? std::fabs(actual - expected) / size : std::fabs(actual);
      worst = std::max(worst, relative);
      EXPECT_LE(relative, kRelativeTolerance)
          << name << " = " << actual << ", expected " << expected;
    }
  }
  return worst;
}

TEST_F(GenrectOracleTest, DerivativeRoutineMatchesAtEveryPoint) {
  ASSERT_FALSE(points->empty());
  NoServices services;
  int compared = 0;
  const double worst = compareWithTable(
      *points,
      [&](const OperatingPoint& point) {
        auto model = std::make_shared<Equations>();
        setUp(point, *model);
        model->derivatives(services, 1);
        return [model](const std::string& name) {
          Storage& s = model->storage();
          if (name.rfind("d.", 0) == 0) {
            const int i = stateIndex(name);
            return i < 0 ? std::nan("") : s.zzcomd.value[i];
          }
          if (name == "MU") return model->rectifierWork().mu;
          const double* slot = variable(s.zzcomp, name);
          return slot ? *slot : std::nan("");
        };
      },
      compared);
  std::size_t entries = 0;
  for (const auto& point : *points) entries += point.expected.size();
  EXPECT_EQ(static_cast<std::size_t>(compared), entries) << "a name of the table is unknown";
  RecordProperty("worst_relative_difference", std::to_string(worst));
  std::printf("model: worst relative difference %.3g\n", worst);
}

// The reference solver's right-hand side is judged by the same table.
TEST_F(GenrectOracleTest, ReferenceRightHandSideMatchesAtEveryPoint) {
  ASSERT_FALSE(points->empty());
  int compared = 0;
  const double worst = compareWithTable(
      *points,
      [&](const OperatingPoint& point) {
        Equations model;
        setUp(point, model);
        reference::GenrectEquations equations(model.storage());
        equations.setLimiterLeak(point.leak);
        struct Result {
          double dx[kStateCount];
          reference::ReferenceValues v;
        };
        auto r = std::make_shared<Result>();
        equations.derivatives(model.storage().zzcoms.value, r->dx, &r->v);
        return [r](const std::string& name) {
          if (name.rfind("d.", 0) == 0) {
            const int i = stateIndex(name);
            return i < 0 ? std::nan("") : r->dx[i];
          }
          const std::map<std::string, double> values = {{"WRMERRPM", r->v.WRMERRPM},
                                                        {"VERROREX", r->v.VERROREX},
                                                        {"VFD", r->v.VFD},
                                                        {"WRSM", r->v.WRSM},
                                                        {"LAMQPP", r->v.LAMQPP},
                                                        {"LAMDPP", r->v.LAMDPP},
                                                        {"VFDSM", r->v.VFDSM},
                                                        {"VRRF", r->v.VRRF},
                                                        {"IQ", r->v.IQ},
                                                        {"ID", r->v.ID},
                                                        {"BETA", r->v.BETA},
                                                        {"LCTRF", r->v.LCTRF},
                                                        {"MU", r->v.MU},
                                                        {"IQMSM", r->v.IQMSM},
                                                        {"IDMSM", r->v.IDMSM},
                                                        {"IFDSM", r->v.IFDSM},
                                                        {"LAQSRSM", r->v.LAQSRSM},
                                                        {"LADSRSM", r->v.LADSRSM},
                                                        {"VQ", r->v.VQ},
                                                        {"VD", r->v.VD},
                                                        {"VTERM", r->v.VTERM},
                                                        {"TE", r->v.TE},
                                                        {"VAPM", r->v.VAPM},
                                                        {"IFDA", r->v.IFDA},
                                                        {"ILOAD", r->v.ILOAD},
                                                        {"IL12", r->v.IL12},
                                                        {"ICAPRF", r->v.ICAPRF},
                                                        {"PVDCACTRF", r->v.PVDCACTRF}};
          const auto it = values.find(name);
          return it == values.end() ? std::nan("") : it->second;
        };
      },
      compared);
  EXPECT_EQ(compared, static_cast<int>(points->size()) * (kStateCount + 28));
  RecordProperty("worst_relative_difference", std::to_string(worst));
  std::printf("reference: worst relative difference %.3g\n", worst);
}

}  // namespace
}  // namespace torv::genrect
