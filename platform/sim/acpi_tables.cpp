// SPDX-License-Identifier: MIT
// The ACPI structures the simulated firmware leaves in memory: root pointer, RSDT, XSDT, MCFG.
#include "sim/acpi_tables.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace kvo::sim {
namespace {

// Builds the byte images of the ACPI tables and of the root pointer that leads to them. The tables
// are laid out twice: once at base 0 to learn their size, then at the address place_tables()
// picks, because they hold absolute addresses of each other. TableImage gives back the address of
// each table it appends, so a table must be added before the list that names it. Records are
// copied out as raw memory, hence the checks on byte order, sizes and offsets.
static_assert(std::endian::native == std::endian::little,
              "the records below are copied out in host byte order");

// The standard header every ACPI table starts with.
struct TableHeader {
  char signature[4];
  std::uint32_t length;
  std::uint8_t revision;
  std::uint8_t checksum;  // all bytes of the table sum to 0
  char oem_id[6];
  char oem_table_id[8];
  std::uint32_t oem_revision;
  char creator_id[4];
  std::uint32_t creator_revision;
};
static_assert(sizeof(TableHeader) == 36);
static_assert(offsetof(TableHeader, length) == 4 && offsetof(TableHeader, checksum) == 9);

// The root pointer, revision 2 layout (revision 0 uses the first 20 bytes).
struct RootPointer {
  char signature[8];      // "RSD PTR "
  std::uint8_t checksum;  // first 20 bytes sum to 0
  char oem_id[6];
  std::uint8_t revision;  // 0: RSDT only; 2: XSDT fields valid
  std::uint32_t rsdt_address;
  std::uint32_t length;  // of the whole structure (revision 2)
  // Split in two halves because a 64-bit member would align the struct to 8 bytes and pad it from
  // 36 to 40.
  std::uint32_t xsdt_address_low;
  std::uint32_t xsdt_address_high;
  std::uint8_t extended_checksum;  // all 36 bytes sum to 0
  std::uint8_t reserved[3];
};
static_assert(sizeof(RootPointer) == 36);
static_assert(offsetof(RootPointer, rsdt_address) == 16 && offsetof(RootPointer, length) == 20 &&
              offsetof(RootPointer, xsdt_address_low) == 24 &&
              offsetof(RootPointer, extended_checksum) == 32);

// One configuration-space allocation of the MCFG.
struct McfgAllocation {
  std::uint64_t base_address;
  std::uint16_t segment_group;
  std::uint8_t start_bus;
  std::uint8_t end_bus;
  std::uint32_t reserved;
};
static_assert(sizeof(McfgAllocation) == 16);

constexpr std::size_t ROOT_POINTER_V1_SIZE = 20;
constexpr std::size_t MCFG_RESERVED_SIZE = 8;  // between the header and the first allocation
constexpr std::size_t TABLE_ALIGNMENT = 16;
constexpr std::uint64_t FOUR_GIB = 0x100000000;
// Where the tables may go, tried in order: the top of a RAM size, as firmware places them.
constexpr std::uint64_t TABLE_REGION_CANDIDATES[] = {0x7FFF0000, 0x3FFF0000, 0xBFFF0000, 0x1FFF0000,
                                                     0x0FFF0000};
constexpr const char* DUMMY_SIGNATURES[] = {"FACP", "APIC", "HPET", "SSDT"};

// Copies the record's memory as it stands, so Record must be trivially copyable and free of
// padding.
template <typename Record>
void append(std::vector<std::uint8_t>& bytes, const Record& record) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&record);
  bytes.insert(bytes.end(), raw, raw + sizeof record);
}

// The byte that brings the sum to 0 modulo 256, provided the checksum field itself still holds 0.
// A sum of 0x1234 gives 0x100 - 0x34 = 0xCC; a sum ending in 0x00 gives 0x100, which the cast
// turns into 0.
std::uint8_t checksum_of(const std::uint8_t* bytes, std::size_t size) {
  const unsigned sum = std::accumulate(bytes, bytes + size, 0u);
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Lays the tables out one after another from `base`.
class TableImage {
 public:
  explicit TableImage(std::uint64_t base) : base_(base) {}

  // Appends a table and gives its physical address.
  std::uint64_t add(const char* signature, std::uint8_t revision,
                    const std::vector<std::uint8_t>& body, std::uint32_t length_field = 0) {
    // Rounds the end up to the next multiple of 16, zero-filling the gap: after a 36-byte table
    // the next one starts at 48.
    bytes_.resize((bytes_.size() + TABLE_ALIGNMENT - 1) / TABLE_ALIGNMENT * TABLE_ALIGNMENT);
    // Kept as an index, since the appends below may reallocate the buffer.
    const std::size_t at = bytes_.size();
    TableHeader header{};
    std::memcpy(header.signature, signature, 4);
    const auto true_length = static_cast<std::uint32_t>(sizeof header + body.size());
    // A nonzero length_field changes only the length the header claims; the bytes stored and the
    // checksum still follow the true length.
    header.length = length_field != 0 ? length_field : true_length;
    header.revision = revision;
    std::memcpy(header.oem_id, "KVOSIM", 6);
    std::memcpy(header.oem_table_id, "KVOBENCH", 8);
    header.oem_revision = 1;
    std::memcpy(header.creator_id, "KVOS", 4);
    header.creator_revision = 1;
    append(bytes_, header);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    // Has to come after the body is in place, with the field still 0 from `header{}`.
    bytes_[at + offsetof(TableHeader, checksum)] = checksum_of(&bytes_[at], true_length);
    return base_ + at;
  }

  [[nodiscard]] RomRegion region() const { return {base_, bytes_}; }

 private:
  std::uint64_t base_;
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> mcfg_body(std::uint64_t ecam_base) {
  std::vector<std::uint8_t> body(MCFG_RESERVED_SIZE, 0);
  // Segment 0, buses 0 to 255. With the 8 reserved bytes the body is 24 bytes and the whole table
  // 60.
  append(body, McfgAllocation{ecam_base, 0, 0, 255, 0});
  return body;
}

template <typename Address>
std::vector<std::uint8_t> address_list(const std::vector<std::uint64_t>& addresses) {
  std::vector<std::uint8_t> body;
  // Narrowing to 32 bits for the RSDT loses nothing, because place_tables() keeps the tables below
  // 4 GiB.
  for (const std::uint64_t address : addresses) append(body, static_cast<Address>(address));
  return body;
}

struct Tables {
  RomRegion region;
  std::uint64_t rsdt = 0;
  // Empty when no XSDT is built; root_pointer() then writes the short revision 0 form.
  std::optional<std::uint64_t> xsdt;
};

Tables lay_out_tables(const AcpiDescription& acpi, std::uint64_t base) {
  TableImage image(base);
  std::vector<std::uint64_t> entries;
  for (std::uint32_t i = 0; i < acpi.other_tables; ++i) {
    // From the fourth table on the signature stays SSDT. The body is empty, so each is a bare
    // 36-byte header.
    entries.push_back(image.add(DUMMY_SIGNATURES[std::min<std::size_t>(i, 3)], 1, {}));
  }
  std::vector<std::uint64_t> extended = entries;
  if (acpi.mcfg_base) {
    const std::uint64_t mcfg = image.add("MCFG", 1, mcfg_body(*acpi.mcfg_base));
    extended.push_back(mcfg);
    // With xsdt_only the RSDT still lists the other tables but not the MCFG, which a reader then
    // finds only through the XSDT.
    if (!acpi.xsdt_only) entries.push_back(mcfg);
  }
  Tables tables;
  tables.rsdt = image.add("RSDT", 1, address_list<std::uint32_t>(entries), acpi.rsdt_length);
  if (acpi.xsdt_only) tables.xsdt = image.add("XSDT", 1, address_list<std::uint64_t>(extended));
  tables.region = image.region();
  return tables;
}

// Ends are exclusive, so ranges that merely touch do not overlap.
bool overlaps(std::uint64_t start, std::uint64_t end, const AddressRange& range) {
  return start < range.end && range.start < end;
}

// Takes the first candidate whose whole span misses every avoided range. For 200 bytes with
// 0x70000000 to 0x80000000 avoided, 0x7FFF0000 falls inside that range and 0x3FFF0000 is chosen.
std::uint64_t place_tables(std::size_t size, std::vector<AddressRange> avoid) {
  for (const std::uint64_t candidate : TABLE_REGION_CANDIDATES) {
    const std::uint64_t end = candidate + size;
    if (end > FOUR_GIB) continue;
    bool free = true;
    for (const AddressRange& range : avoid) free = free && !overlaps(candidate, end, range);
    if (free) return candidate;
  }
  throw std::runtime_error("no free memory below 4 GiB for the ACPI tables");
}

RomRegion root_pointer(const AcpiDescription& acpi, const Tables& tables) {
  RootPointer pointer{};
  std::memcpy(pointer.signature, "RSD PTR ", 8);
  std::memcpy(pointer.oem_id, "KVOSIM", 6);
  pointer.rsdt_address = static_cast<std::uint32_t>(tables.rsdt);
  std::size_t size = ROOT_POINTER_V1_SIZE;
  if (tables.xsdt) {
    pointer.revision = 2;
    pointer.length = sizeof pointer;
    pointer.xsdt_address_low = static_cast<std::uint32_t>(*tables.xsdt);
    pointer.xsdt_address_high = static_cast<std::uint32_t>(*tables.xsdt >> 32);
    size = sizeof pointer;
  }
  std::vector<std::uint8_t> bytes;
  append(bytes, pointer);
  // Revision 0 keeps only the first 20 bytes; the later fields are cut off.
  bytes.resize(size);
  bytes[offsetof(RootPointer, checksum)] = checksum_of(bytes.data(), ROOT_POINTER_V1_SIZE);
  if (tables.xsdt) {
    // Must follow the first checksum, which is among the 36 bytes summed here; the other order
    // would leave this sum wrong.
    bytes[offsetof(RootPointer, extended_checksum)] = checksum_of(bytes.data(), bytes.size());
  }
  return {acpi.rsdp, std::move(bytes)};
}

}  // namespace

std::vector<RomRegion> build_acpi_regions(const AcpiDescription& acpi,
                                          const std::vector<AddressRange>& avoid) {
  std::vector<AddressRange> taken = avoid;
  // Reserves all 36 bytes even when only 20 are written, so the tables cannot land on the root
  // pointer.
  taken.push_back({acpi.rsdp, acpi.rsdp + sizeof(RootPointer)});
  // The size found at base 0 holds for any base, as addresses are stored in fixed-width entries.
  const std::size_t size = lay_out_tables(acpi, 0).region.bytes.size();
  const Tables tables = lay_out_tables(acpi, place_tables(size, taken));
  return {root_pointer(acpi, tables), tables.region};
}

}  // namespace kvo::sim
