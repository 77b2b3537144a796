// SPDX-License-Identifier: MIT
// The --json result of a run that ends without a transfer: it gives no figure it never found.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_console.h"
#include "run_program.h"
#include "sim_bench.h"
#include "test_support.h"

namespace kvo::test {
namespace {

// A verify the operator cancels at the device prompt compared nothing: the result says so
// with no list of differences (an empty one would read as "the EEPROM holds the file").
TEST(JsonResult, VerifyCancelledAtThePromptListsNoDifferences) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KVO_SOURCE_DIR) / "examples", dir / "bench",
                        std::filesystem::copy_options::recursive);
  SimBench bench(read_text(dir / "bench" / "bench.toml"), dir / "bench");
  CaptureConsole console({"0"});
  EXPECT_EQ(app::run_program({"kvoeep", "--verify", (dir / "x.bin").string(), "--json"}, console),
            0);
  const auto result = nlohmann::json::parse(console.standard_output());
  EXPECT_EQ(result["operation"], "verify");
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_TRUE(result["differences"].is_null()) << result.dump();
  EXPECT_TRUE(result["bytes"].is_null()) << result.dump();
  EXPECT_NE(console.standard_error().find("0. Cancel"), std::string::npos);
}

}  // namespace
}  // namespace kvo::test
