// fmu_names_test.cpp - the FMU adapter's pieces on their own: TORV names for FMU names, the
// archive entries it refuses, and what it reads from a model description.
#include "fmu/fmu_names.h"

#include "fmu/fmu_archive.h"
#include "fmu/fmu_description.h"
#include "gtest/gtest.h"

namespace {

using namespace torv::fmu;

TEST(FmuNames, FmuNamesBecomeDictionaryNames) {
  const struct {
    const char* fmu;
    const char* torv;
  } cases[] = {
      {"x0", "X0"},
      {"der(x0)", "DX0"},
      {"der(der(x))", "DDX"},
      {"der(x,2)", "D2X"},
      {"body.pos[2]", "BODY_POS_2"},
      {"a[1,3]", "A_1_3"},
      {"_hidden", "V_HIDDEN"},
      {"3d", "V3D"},
      {"zzcoms", "VZZCOMS"},
      {"Float64_continuous_input", "FLO_CON_INP"},
      {"Int32_input", "INT32_INPUT"},
      {"Boolean_output", "BOOL_OUTP"},
      {"a_b_c_d_e_f_g_h", "A_B_C_D_E_F_G_H"},
  };
  for (const auto& c : cases) EXPECT_EQ(mappedName(c.fmu), c.torv) << c.fmu;
}

TEST(FmuNames, TakenAndLongNamesAreMadeUnique) {
  NameTable names;
  EXPECT_EQ(names.take("X"), "X");
  EXPECT_EQ(names.take("X"), "X_2");
  EXPECT_EQ(names.take("X"), "X_3");
  EXPECT_EQ(names.take("T"), "T_2");          // the run's time
  EXPECT_EQ(names.take("CINT"), "CINT_2");    // a run-time row
  EXPECT_EQ(names.take("NDBUG"), "NDBUG_2");  // a system variable
  EXPECT_EQ(names.take("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJ_2");
  EXPECT_EQ(names.take("ABCDEFGHIJKLMNOQ"), "ABCDEFGHIJ_3");
}

TEST(FmuArchive, EntriesThatLeaveTheDirectoryAreRefused) {
  for (const char* bad : {"/etc/passwd", "../x", "a/../../x", "a/..", "..", "a\\b", "C:/x", ""}) {
    EXPECT_FALSE(safeEntryName(bad)) << bad;
  }
  for (const char* good : {"modelDescription.xml", "binaries/linux64/m.so", "a/..b/c", "x..y"}) {
    EXPECT_TRUE(safeEntryName(good)) << good;
  }
}

TEST(FmuDescription, StatesDerivativesAndTypesAreRead) {
  const char* xml =
      R"xml(<fmiModelDescription fmiVersion="2.0" guid="{g}" numberOfEventIndicators="2">
    <ModelExchange modelIdentifier="M" providesDirectionalDerivative="true"/>
    <DefaultExperiment startTime="1" stopTime="5" stepSize="0.5"/>
    <ModelVariables>
      <ScalarVariable name="x" valueReference="7" causality="output" initial="exact"><Real start="2.5"/></ScalarVariable>
      <ScalarVariable name="der(x)" valueReference="8"><Real derivative="1"/></ScalarVariable>
      <ScalarVariable name="n" valueReference="9" causality="parameter" variability="fixed"><Integer start="-4"/></ScalarVariable>
      <ScalarVariable name="b" valueReference="10" causality="input" variability="discrete"><Boolean start="true"/></ScalarVariable>
      <ScalarVariable name="s" valueReference="11" causality="parameter" variability="fixed"><String start="abc"/></ScalarVariable>
      <ScalarVariable name="e" valueReference="12" causality="local" variability="discrete"><Enumeration declaredType="E" start="3"/></ScalarVariable>
    </ModelVariables>
    <ModelStructure><Derivatives><Unknown index="2"/></Derivatives></ModelStructure>
  </fmiModelDescription>)xml";
  Description d;
  std::string error;
  ASSERT_TRUE(parseDescription(xml, d, error)) << error;
  EXPECT_EQ(d.modelExchange.modelIdentifier, "M");
  EXPECT_TRUE(d.modelExchange.providesDirectionalDerivative);
  EXPECT_EQ(d.numberOfEventIndicators, 2);
  EXPECT_DOUBLE_EQ(d.stepSize, 0.5);
  ASSERT_EQ(d.variables.size(), 6u);
  EXPECT_EQ(d.variables[0].valueReference, 7u);
  EXPECT_DOUBLE_EQ(d.variables[0].startReal, 2.5);
  EXPECT_EQ(d.variables[1].derivativeOf, 1);
  EXPECT_EQ(d.variables[2].startInteger, -4);
  EXPECT_EQ(d.variables[3].type, VarType::kBoolean);
  EXPECT_EQ(d.variables[3].startInteger, 1);
  EXPECT_EQ(d.variables[3].causality, Causality::kInput);
  EXPECT_EQ(d.variables[4].startString, "abc");
  EXPECT_EQ(d.variables[5].type, VarType::kEnumeration);
  EXPECT_EQ(d.derivatives, std::vector<int>{2});
}

TEST(FmuDescription, BrokenDescriptionsAreRefusedWithTheirReason) {
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<fmiModelDescription fmiVersion=\"2.0\">", "no element found"},
      {"<fmiModelDescription fmiVersion=\"3.0\"/>", "not 2.0"},
      {"<other/>", "not fmiModelDescription"},
      {"<fmiModelDescription fmiVersion=\"2.0\"><ModelVariables><ScalarVariable "
       "valueReference=\"1\"><Real/></ScalarVariable></ModelVariables></fmiModelDescription>",
       "has no name"},
      {"<fmiModelDescription fmiVersion=\"2.0\"><ModelVariables><ScalarVariable name=\"a\" "
       "valueReference=\"1\"/></ModelVariables></fmiModelDescription>",
       "has no type"},
      {"<fmiModelDescription fmiVersion=\"2.0\"><ModelVariables><ScalarVariable name=\"a\" "
       "valueReference=\"1\"><Real start=\"x\"/></ScalarVariable></ModelVariables>"
       "</fmiModelDescription>",
       "not a number"},
      {"<fmiModelDescription fmiVersion=\"2.0\"><ModelVariables><ScalarVariable name=\"a\" "
       "valueReference=\"1\"><Real/></ScalarVariable></ModelVariables><ModelStructure>"
       "<Derivatives><Unknown index=\"1\"/></Derivatives></ModelStructure></fmiModelDescription>",
       "does not name a Real state"},
  };
  for (const auto& c : cases) {
    Description d;
    std::string error;
    EXPECT_FALSE(parseDescription(c.xml, d, error)) << c.xml;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
