// SPDX-License-Identifier: MIT
// The find handler: wildcard search with an ordinal index, the count on failure, ID refresh.
#include <vector>

#include "dispatcher.h"
#include "sim_service_test.h"

namespace kvo::test {
namespace {

// Checks the search over listed functions, first by calling the handler on the fixture's list and
// then through a dispatched message on the service's own list. A search starts from a locator full
// of wildcards, narrows some fields and asks for the match with a given ordinal. On success the
// locator is overwritten with the entry's identity, so it has to be rebuilt before another search.
// On failure the locator stays as it was and the index turns into the number of matches.
constexpr std::uint16_t OTHER_VENDOR = 0x8086;

// Four functions: another vendor's first, then two KVO functions of one device, then a bridge.
const std::string FOUR_FUNCTIONS =
    device_toml("00:00.0", OTHER_VENDOR, 0x1237) +
    device_toml("01:00.0", KVO_VENDOR_ID, 0x4726,
                "subsystem_vendor = 0x2C6F\nsubsystem = 0x9056\nrevision = 0xAB") +
    device_toml("01:00.1", KVO_VENDOR_ID, 0x4726, "subsystem_vendor = 0x2C6F\nsubsystem = 0x1111") +
    device_toml("02:00.0", KVO_VENDOR_ID, 0x2350, "revision = 0xAB");

class DeviceFind : public SimServiceTest {
 protected:
  // The base set-up has to come first, since the scan works on the fixture it prepares.
  void SetUp() override {
    SimServiceTest::SetUp();
    scan(FOUR_FUNCTIONS);
  }
};

TEST_F(DeviceFind, MatchesTheSearchFieldsThatAreNotWildcards) {
  struct Case {
    const char* name;
    // Sets the fields to search for on a locator that is otherwise wildcards. The lambdas capture
    // nothing, so they convert to this plain function pointer.
    void (*narrow)(DeviceLocator&);
    std::uint8_t index;
    const char* found;   // location, or nullptr when the search fails
    std::uint8_t count;  // matches reported on failure
  };
  const std::vector<Case> cases = {
      {"all wildcards, first", [](DeviceLocator&) {}, 0, "00:00.0", 0},
      {"all wildcards, last", [](DeviceLocator&) {}, 3, "02:00.0", 0},
      {"all wildcards, one past", [](DeviceLocator&) {}, 4, nullptr, 4},
      {"vendor", [](DeviceLocator& k) { k.vendor_id = KVO_VENDOR_ID; }, 1, "01:00.1", 0},
      {"vendor and device, past",
       [](DeviceLocator& k) {
         // Both fields must match. Two functions do, with ordinals 0 and 1, so index 2 is one past
         // the end and comes back as the count 2.
         k.vendor_id = KVO_VENDOR_ID;
         k.device_id = 0x4726;
       },
       2, nullptr, 2},
      {"bus", [](DeviceLocator& k) { k.bus = 1; }, 0, "01:00.0", 0},
      {"function", [](DeviceLocator& k) { k.function = 1; }, 0, "01:00.1", 0},
      {"slot with nothing", [](DeviceLocator& k) { k.slot = 5; }, 0, nullptr, 0},
      {"subsystem ID", [](DeviceLocator& k) { k.subsystem_id = 0x9056; }, 0, "01:00.0", 0},
      {"subsystem vendor", [](DeviceLocator& k) { k.subsystem_vendor_id = 0x2C6F; }, 1, "01:00.1",
       0},
      {"revision", [](DeviceLocator& k) { k.revision_id = 0xAB; }, 1, "02:00.0", 0},
      {"revision, past", [](DeviceLocator& k) { k.revision_id = 0xAB; }, 2, nullptr, 2},
  };
  for (const Case& c : cases) {
    DeviceLocator key = wildcard_locator();
    // The tag and driver index are not search fields: odd values here must not stop a match, and a
    // successful search replaces them with the entry's zeros.
    key.tag = 0x12345678;
    key.driver_index = 9;
    c.narrow(key);
    const DeviceLocator before = key;
    // A copy, because the handler writes the match count into it when the search fails.
    std::uint8_t index = c.index;
    const StatusCode status = service::device_find_handler(list, key, index);
    if (c.found == nullptr) {
      EXPECT_EQ(status, STATUS_NO_DEVICE) << c.name;
      EXPECT_EQ(index, c.count) << c.name;
      EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0) << c.name;
      continue;
    }
    EXPECT_EQ(status, STATUS_SUCCESS) << c.name;
    // Unlike a failed search, a successful one leaves the index alone.
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(location_text(key.bus, key.slot, key.function), c.found) << c.name;
    // The entry's whole locator image: its tag and driver fields are 0.
    EXPECT_EQ(key.tag, 0u) << c.name;
    EXPECT_EQ(key.driver_index, 0) << c.name;
  }
}

// Index 1 with wildcards alone picks the second function, 01:00.0, whose subsystem IDs and
// revision are set in the machine text.
TEST_F(DeviceFind, ReturnsTheEntrysIdentityAsItReadsItNow) {
  DeviceLocator key = wildcard_locator();
  std::uint8_t index = 1;
  ASSERT_EQ(service::device_find_handler(list, key, index), STATUS_SUCCESS);
  EXPECT_EQ(key.vendor_id, KVO_VENDOR_ID);
  EXPECT_EQ(key.device_id, 0x4726);
  EXPECT_EQ(key.subsystem_vendor_id, 0x2C6F);
  EXPECT_EQ(key.subsystem_id, 0x9056);
  EXPECT_EQ(key.revision_id, 0xAB);
}

TEST_F(DeviceFind, RefreshesTheIdsOfTheEntriesAtTheSearchedLocationOnly) {
  for (DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    // Spoils the listed IDs, so that a correct value seen later must have been read from the
    // hardware again.
    e->locator.vendor_id = e->locator.device_id = 0x0BAD;
  }
  DeviceLocator key = wildcard_locator();
  key.bus = 2;  // only the last entry matches by location
  std::uint8_t index = 0;
  ASSERT_EQ(service::device_find_handler(list, key, index), STATUS_SUCCESS);
  EXPECT_EQ(entry_at(0, 0, 0)->locator.vendor_id, 0x0BAD);  // passed, not read
  EXPECT_EQ(entry_at(1, 0, 1)->locator.device_id, 0x0BAD);
  key = wildcard_locator();  // every entry is at a wildcard location
  // The index is still 0 from the search before, so this one stops at the first entry.
  ASSERT_EQ(service::device_find_handler(list, key, index), STATUS_SUCCESS);
  EXPECT_EQ(entry_at(0, 0, 0)->locator.vendor_id, OTHER_VENDOR);
  EXPECT_EQ(entry_at(0, 0, 0)->locator.device_id, 0x1237);
  // The last search filled the key with the identity of 00:00.0. Without a reset it would look for
  // that function alone and index 2 would fail.
  key = wildcard_locator();
  index = 2;
  ASSERT_EQ(service::device_find_handler(list, key, index), STATUS_SUCCESS);
  EXPECT_EQ(entry_at(1, 0, 1)->locator.device_id, 0x4726);
  EXPECT_EQ(entry_at(1, 0, 1)->locator.subsystem_id, 0x1111);
}

TEST_F(DeviceFind, MessageCarriesTheIndexInAndTheCountOutInTheLowByteOfParam) {
  // The message works on the service's own list.
  ASSERT_TRUE(service::start_service());
  ServiceRequest request{};
  request.locator = wildcard_locator();
  request.locator.vendor_id = KVO_VENDOR_ID;
  // The low byte asks for ordinal 7. Three functions carry the vendor ID, so the byte becomes 3
  // while the upper bytes keep their pattern.
  request.param = 0xAB00000000000007;
  service::dispatch_request(0, MSG_DEVICE_FIND, &request, REQUEST_SIZE);
  EXPECT_EQ(request.status, STATUS_NO_DEVICE);
  EXPECT_EQ(request.param, 0xAB00000000000003);

  // The failed search left the locator as sent, so the vendor filter still holds and ordinal 2 is
  // the third such function.
  request.param = 2;
  service::dispatch_request(0, MSG_DEVICE_FIND, &request, REQUEST_SIZE);
  EXPECT_EQ(request.status, STATUS_SUCCESS);
  EXPECT_EQ(location_text(request.locator.bus, request.locator.slot, request.locator.function),
            "02:00.0");
}

}  // namespace
}  // namespace kvo::test
