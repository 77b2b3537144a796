// SPDX-License-Identifier: MIT
// The tracing decorator over a simulated machine writes one line per operation, byte for byte.
#include <gtest/gtest.h>

#include "sim_fake_model.h"
#include "test_support.h"

namespace kvo::platform {
namespace {

// Wraps a simulated machine in the tracing platform, sends operations through the wrapper and
// compares the trace file with the expected text. The wrapper takes over the machine, and both are
// destroyed at the end of an inner block, so each file is read only after the trace is closed.
// Results shown in the trace come from the machine underneath: the fake model's values, the
// id_register and the failures that bios_fail causes for 03:00.0.
constexpr const char* TRACED_MACHINE = R"(
[machine]
bios_fail = ["03:00.0"]
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
id_register = 0x47262C6F
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
)";

TEST(Trace, WritesTheTraceFormatExactly) {
  kvo::test::TempDir dir;
  const auto path = dir / "trace.txt";
  sim::test::FakeModels models;
  {
    auto traced = make_tracing_platform(sim::test::machine_from(TRACED_MACHINE, models.factory()),
                                        path.string());
    std::uint32_t value = 0;
    (void)traced->bios_read_config_dword(2, 0x00, 0xE0, value);
    (void)traced->bios_write_config_dword(2, 0x00, 0x54, 0x5001);
    (void)traced->bios_read_config_dword(3, 0x00, 0x00, value);
    (void)traced->bios_write_config_dword(3, 0x00, 0x04, 0x2);
    (void)traced->bios_read_config_dword(2, 0x00, 0x02, value);
    (void)traced->io_read_32(0xCF8);
    // Selects bus 2, slot 0, function 0, register 0 with the enable bit set, so the read of 0xCFC
    // that follows returns the device's ID.
    traced->io_write_32(0xCF8, 0x80020000);
    (void)traced->io_read_32(0xCFC);
    const PhysWindow window = traced->map_physical_window(0xFE00006C);
    (void)traced->window_read(window, 4);
    traced->window_write(window, 0x12000000, 4);
    traced->release_physical_window(window);
    // Narrow accesses show that the value is printed with two digits per byte: 0x00 for one byte,
    // 0x00ab for two.
    const PhysWindow narrow = traced->map_physical_window(0xF0010);
    (void)traced->window_read(narrow, 1);
    traced->window_write(narrow, 0xAB, 2);
    traced->release_physical_window(narrow);
    traced->delay_us(50000);
    (void)traced->now_us();
    (void)traced->acpi_table("MCFG");
    EXPECT_TRUE(traced->warnings().empty());
  }
  // Mapping, releasing, now_us() and warnings() leave no line. A failed call is written with its
  // status code.
  EXPECT_EQ(kvo::test::read_text(path),
            "cfg R 02:00.0 0x0e0 -> 0x47262c6f\n"
            "cfg W 02:00.0 0x054 <- 0x00005001\n"
            "cfg R 03:00.0 0x000 fail 0x81\n"
            "cfg W 03:00.0 0x004 <- 0x00000002 fail 0x81\n"
            "cfg R 02:00.0 0x002 fail 0x87\n"
            "io R 0x0cf8 -> 0x00000000\n"
            "io W 0x0cf8 <- 0x80020000\n"
            "io R 0x0cfc -> 0x47262c6f\n"
            "mem R4 0x00000000fe00006c -> 0xab00006c\n"
            "mem W4 0x00000000fe00006c <- 0x12000000\n"
            "mem R1 0x00000000000f0010 -> 0x00\n"
            "mem W2 0x00000000000f0010 <- 0x00ab\n"
            "wait 50000\n"
            "acpi MCFG -> none\n");
}

TEST(Trace, KeepsTheAddressOfEachOpenWindow) {
  kvo::test::TempDir dir;
  const auto path = dir / "trace.txt";
  {
    auto traced = make_tracing_platform(sim::test::machine_from(""), path.string());
    const PhysWindow first = traced->map_physical_window(0xE0000);
    // Two windows on the same address: releasing the first must not make the tracer forget the
    // address of the second, which the read below still needs.
    const PhysWindow second = traced->map_physical_window(0xE0000);
    traced->release_physical_window(first);
    (void)traced->window_read(second, 2);
    traced->release_physical_window(second);
  }
  EXPECT_EQ(kvo::test::read_text(path), "mem R2 0x00000000000e0000 -> 0x0000\n");
}

}  // namespace
}  // namespace kvo::platform
