// SPDX-License-Identifier: MIT
// Every protocol the catalogue names has a table the handlers can serve every message from.
#include <gtest/gtest.h>

#include "eeprom_protocol.h"

namespace kvo::eeprom {
namespace {

TEST(ProtocolTables, EveryCatalogueProtocolHasOneCompleteTable) {
  EXPECT_EQ(protocol_table(EepromProtocol::none), nullptr);
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    for (EepromProtocol protocol : {chip.eeprom, chip.eeprom_facts.width_protocol}) {
      if (protocol == EepromProtocol::none) continue;
      SCOPED_TRACE(testing::Message() << std::hex << chip.type);
      const EepromProtocolTable* table = protocol_table(protocol);
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->protocol, protocol);
      EXPECT_NE(table->present, nullptr);
      // One native width: both operations of one width, none of the other.
      const bool has_16 = table->read_16 != nullptr && table->write_16 != nullptr;
      const bool has_32 = table->read_32 != nullptr && table->write_32 != nullptr;
      EXPECT_NE(has_16, has_32);
      EXPECT_EQ(table->read_16 == nullptr, table->write_16 == nullptr);
      EXPECT_EQ(table->read_32 == nullptr, table->write_32 == nullptr);
      EXPECT_EQ(table->crc_get == nullptr, table->crc_update == nullptr);
      EXPECT_EQ(table->write_page == nullptr, table->default_page_size == nullptr);
      EXPECT_EQ(table->write_page == nullptr, table->read_page == nullptr);
      if (chip.image.has_crc && protocol == chip.eeprom) {
        EXPECT_NE(table->crc_get, nullptr);
      }
      if (protocol == chip.eeprom_facts.width_protocol) {
        EXPECT_NE(table->set_address_width, nullptr);
      }
    }
  }
}

// The link a chip's row describes is the one its protocol serves: the capture reads values in
// the link's width and the bench builds its part from the link, while the handlers move the
// table's width; a row without a link row would reach no registers at all.
TEST(ProtocolTables, EveryCatalogueLinkMatchesItsProtocolTable) {
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    if (chip.eeprom == EepromProtocol::none) continue;
    SCOPED_TRACE(testing::Message() << std::hex << chip.type);
    const EepromLink link = eeprom_link(chip);
    EXPECT_EQ(link.protocol, chip.eeprom);
    EXPECT_NE(link.space, LinkSpace::none);
    EXPECT_NE(link.control_register, 0u);
    EXPECT_FALSE(link.bench_model.empty());
    EXPECT_GE(part_size(link), 2u);
    const EepromProtocolTable* table = protocol_table(chip.eeprom);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(link.native_bytes, table->read_32 != nullptr ? 4u : 2u);
    EXPECT_EQ(link.small_page != 0, table->write_page != nullptr);
  }
}

}  // namespace
}  // namespace kvo::eeprom
