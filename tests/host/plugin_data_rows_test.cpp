// plugin_data_rows_test.cpp - the data rows of the export table as a host uses them: looked up
// once, right after loading and before modelInit, then read through the same pointers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "support/plugin_session.h"

namespace torv::testing {
namespace {

const char* const kDataRows[] = {"zzdctn", "zzdctc", "zzdctd", "zzblnk",
                                 "zzglbc", "zzpntr", "zztbls"};

std::map<std::string, void*> lookUpDataRows(PluginSession& session) {
  std::map<std::string, void*> rows;
  for (const char* name : kDataRows) {
    void* address = nullptr;
    EXPECT_EQ(session.queryExport(name, &address), 1) << name;
    rows[name] = address;
  }
  return rows;
}

TEST(PluginDataRows, EveryRowIsValidFromLoadOn) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const std::map<std::string, void*> before = lookUpDataRows(session);
  for (const auto& [name, address] : before) EXPECT_NE(address, nullptr) << name;

  // The dictionary tables are the model's fixed data: readable before modelInit. The name
  // list opens with the first storage block's header and the time variable.
  const auto* names = static_cast<const char*>(before.at("zzdctc"));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::string(names).substr(0, 17), "/ZZCOMI/;T;ZZTICG");
  const auto* dictionary = static_cast<const std::int32_t*>(before.at("zzdctn"));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary[2], 1);   // row 1's name starts the list
  EXPECT_EQ(dictionary[5], 10);  // row 2 ("T") follows "/ZZCOMI/;"

  // The table space can be read at its default size before start-up: all zero.
  const auto* tableBefore = static_cast<const std::int32_t*>(before.at("zzblnk"));
  ASSERT_NE(tableBefore, nullptr);
  EXPECT_EQ(tableBefore[0], 0);
  EXPECT_EQ(tableBefore[128000 - 1], 0);

  session.init("-nC");
  EXPECT_EQ(session.command("PAUSE"), 1);

  // The same names answer the same addresses after modelInit.
  const std::map<std::string, void*> after = lookUpDataRows(session);
  EXPECT_EQ(after, before);

  // Through the pointers taken before modelInit: the zone bounds (the first even, the top
  // within the default 128000 words) and the command-unit stack, whose only frame is the host
  // (unit 5), found through the list-head block and read from the word array.
  const auto* bounds = static_cast<const std::int32_t*>(before.at("zztbls"));
  EXPECT_EQ(bounds[0], 2);
  EXPECT_LE(bounds[11], 128000);
  const auto* heads = static_cast<const std::int32_t*>(before.at("zzpntr"));
  const std::int32_t frame = heads[7];  // the command unit stack
  ASSERT_GE(frame, 9);
  const std::int32_t unitPosition = bounds[9] + frame - 9 + 1;  // record word 1, in zone 10
  EXPECT_EQ(tableBefore[unitPosition - 1], 5);
  EXPECT_EQ(std::string(static_cast<const char*>(before.at("zzdctc"))).substr(0, 17),
            "/ZZCOMI/;T;ZZTICG");
}

TEST(PluginDataRows, TableSpaceKeepsItsAddressAtAnyRequestedSize) {
  for (const char* size : {"-Nl 20000", "-Nl 128000", "-Nl 4000000"}) {
    SCOPED_TRACE(size);
    ScratchDirectory dir;
    PluginSession session("", false);
    void* before = nullptr;
    ASSERT_EQ(session.queryExport("zzblnk", &before), 1);
    session.init(std::string("-nC ") + size);
    void* after = nullptr;
    ASSERT_EQ(session.queryExport("zzblnk", &after), 1);
    EXPECT_EQ(after, before);
    // The whole requested size is usable: the stack starts at its top.
    const std::int32_t words = std::atoi(size + 4);
    const auto* bounds = [&] {
      void* address = nullptr;
      session.queryExport("zztbls", &address);
      return static_cast<const std::int32_t*>(address);
    }();
    auto* table = static_cast<std::int32_t*>(after);
    const std::int32_t kept = table[words - 1];  // the last word of the requested size
    table[words - 1] = kept + 1;
    EXPECT_EQ(table[words - 1], kept + 1);
    table[words - 1] = kept;
    EXPECT_LE(bounds[11], words);
  }
}

}  // namespace
}  // namespace torv::testing
