// SPDX-License-Identifier: MIT
// A part that stops answering ends each kind of transfer at its first access, with one line
// that names the offset and the cause, and never with a value line made of all ones.
#include <gtest/gtest.h>

#include <string>

#include "e2e_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(DeadPart, EveryTransferEndsAtOnceNamingTheCause) {
  struct Fault {
    const char* name;
    ChipSetup chip;
    std::string cause;
  } faults[] = {
      {"stuck spi link", {0x2351, 0, "stuck_transfer = true\n"}, "no transfer completion"},
      {"never-ready 25xx part",
       {0x2351, 0, "", "stuck_busy = true"},
       "busy, it never became ready"},
      {"controller never finishing",
       {0x2620, 0, "stuck_command = true\n"},
       "no transfer completion"},
      {"never-ready microwire part",
       {0x4726, 0, "", "stuck_busy = true"},
       "busy, it never became ready"},
  };
  const std::vector<std::vector<std::string>> transfers = {
      {"-l", "image.bin", "-d", "1"},
      {"-l", "image.bin", "-d", "1", "--changed-only"},
      {"-s", "out.bin", "-d", "1"},
      {"--verify", "image.bin", "-d", "1"},
  };
  for (const Fault& f : faults) {
    for (const auto& args : transfers) {
      SCOPED_TRACE(std::string(f.name) + " " + ::testing::PrintToString(args));
      TempDir dir;
      const auto machine = write_chip_machine(dir, f.chip);
      // As large a file as the chip takes: a run that went on value by value would take long.
      const std::size_t size = is_spi_bridge(f.chip.chip) ? 65536 : eeprom_size_for(f.chip.chip);
      write_bytes(dir / "image.bin", std::vector<std::uint8_t>(size, 0x5A));
      const RunResult r = run_kvoeep(args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
      EXPECT_EQ(r.exit_code, 5) << r.output;
      EXPECT_EQ(count_of(r.output, "ERROR: "), 1u) << r.output;
      EXPECT_NE(r.output.find("ERROR: The EEPROM did not answer (offset:"), std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find(f.cause + "\n"), std::string::npos) << r.output;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
    }
  }
}

}  // namespace
}  // namespace kvo::test
