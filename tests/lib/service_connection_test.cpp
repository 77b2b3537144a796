// SPDX-License-Identifier: MIT
// Finding, opening and closing devices through the service driver name.
#include <vector>

#include "library_fixture.h"

namespace kvo::test {
namespace {

using ServiceConnection = LibraryTest;

// Fills the whole locator, padding included, with 0x3C, so a later memcmp shows a write to any
// byte of it. The machine without functions uses it to prove that a failed search leaves its key
// alone.
DeviceLocator patterned_locator() {
  DeviceLocator l;
  std::memset(&l, 0x3C, sizeof l);
  return l;
}

TEST_F(ServiceConnection, FindCountsMatchesAcrossTheListAndResolvesTheLocator) {
  DeviceLocator key = wildcard_locator();
  // These three fields hold values that a successful search has to replace; the checks below would
  // fail if it left them as the caller set them.
  key.tag = 0;
  key.driver_index = 3;
  key.driver_instance = 4;
  ASSERT_EQ(find_device(&key, 0), STATUS_SUCCESS);
  EXPECT_EQ(key.tag, TAG_VALID);
  EXPECT_EQ(key.driver_index, SERVICE_DRIVER_INDEX);
  EXPECT_EQ(key.driver_instance, 0);
  EXPECT_EQ(key.vendor_id, 0x8086);  // the first function in scan order, whatever its vendor
  EXPECT_EQ(key.bus, 0);

  // The index counts matches, not functions: with the vendor set, index 1 is the second KVO
  // function, whatever other vendors' functions lie between.
  DeviceLocator kvo_only = wildcard_locator();
  kvo_only.vendor_id = KVO_VENDOR_ID;
  ASSERT_EQ(find_device(&kvo_only, 1), STATUS_SUCCESS);
  EXPECT_EQ(kvo_only.device_id, 0x2350);

  // Two KVO functions are listed: index 2 is past the last match.
  DeviceLocator past = wildcard_locator();
  past.vendor_id = KVO_VENDOR_ID;
  // The copy is compared byte for byte after the failed search, so a locator that was partly
  // resolved before the failure would show.
  const DeviceLocator before = past;
  EXPECT_EQ(find_device(&past, 2), STATUS_NO_DEVICE);
  EXPECT_EQ(std::memcmp(&past, &before, sizeof past), 0);
}

TEST_F(ServiceConnection, TheFirstOpeningStartsTheServiceAndLaterOnesKeepItsList) {
  EXPECT_FALSE(service::service_started());
  DeviceLocator key = wildcard_locator();
  ASSERT_EQ(find_device(&key, 0), STATUS_SUCCESS);
  ASSERT_TRUE(service::service_started());
  // The entry is marked through the service's own list. If the second search scanned again, the
  // head would be a new entry or would have its chip type set afresh, so both the pointer and the
  // value are checked.
  DeviceEntry* head = service::device_list().head();
  head->chip_type = 0x1234;  // a change a handler could make; a rescan would lose it

  DeviceLocator again = wildcard_locator();
  ASSERT_EQ(find_device(&again, 0), STATUS_SUCCESS);
  EXPECT_EQ(service::device_list().head(), head);
  EXPECT_EQ(head->chip_type, 0x1234u);

  run_exit_routines();  // the release registered at the start
  EXPECT_FALSE(service::service_started());
}

TEST_F(ServiceConnection, OpenResolvesAnUnresolvedLocatorInTheHandleOnly) {
  DeviceLocator key = wildcard_locator();
  key.device_id = 0x2350;
  // The void tag makes the opening search for device 0x2350. The result, bus 2, goes into the
  // handle's copy of the locator; the caller's key must stay as it was, so it can be used again as
  // a pattern.
  key.tag = TAG_VOID;
  const DeviceLocator before = key;
  DeviceHandle handle{};
  ASSERT_EQ(open_device(&key, &handle), STATUS_SUCCESS);
  EXPECT_EQ(handle.tag, TAG_VALID);
  // The connection is 0 on an open handle as well as on a closed one, so only the tag tells the
  // two apart.
  EXPECT_EQ(handle.service_connection, 0u);
  EXPECT_EQ(handle.locator.tag, TAG_VALID);
  EXPECT_EQ(handle.locator.bus, 2);
  EXPECT_EQ(handle.locator.driver_index, SERVICE_DRIVER_INDEX);
  EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0);
}

TEST_F(ServiceConnection, OpenTakesAResolvedLocatorAsItIsAndReachesItsLocation) {
  DeviceLocator where = resolved_at(2, 0, 0);
  where.vendor_id = 0x1111;  // wrong IDs: the service goes by location only
  where.device_id = 0x2222;
  DeviceHandle handle{};
  ASSERT_EQ(open_device(&where, &handle), STATUS_SUCCESS);
  EXPECT_EQ(handle.locator.vendor_id, 0x1111);
  // The chip type comes from the function at bus 2, not from the locator: it reads 0x2350 although
  // the locator claims device 0x2222.
  std::uint32_t type = 0;
  std::uint8_t revision = 0;
  ASSERT_EQ(get_chip_type(&handle, &type, &revision), STATUS_SUCCESS);
  EXPECT_EQ(type, 0x2350u);
}

TEST_F(ServiceConnection, OpenRefusesEveryDriverIndexButTheService) {
  for (std::uint8_t index : {0, 1, 8, 10, 11, 200, 255}) {
    DeviceLocator where = resolved_at(1, 0, 0);
    where.driver_index = index;
    DeviceHandle handle;
    // The handle starts with 0x77 in every byte, so the void tag and the zero connection expected
    // below must have been written by the refused opening itself.
    std::memset(&handle, 0x77, sizeof handle);
    EXPECT_EQ(open_device(&where, &handle), STATUS_NO_DEVICE) << int(index);
    EXPECT_EQ(handle.tag, TAG_VOID) << int(index);
    EXPECT_EQ(handle.service_connection, 0u) << int(index);
  }
}

TEST_F(ServiceConnection, OpenFailsWhenNoDeviceMatches) {
  DeviceLocator key = wildcard_locator();
  key.vendor_id = 0x9999;
  DeviceHandle handle{};
  EXPECT_EQ(open_device(&key, &handle), STATUS_NO_DEVICE);
  EXPECT_EQ(handle.tag, TAG_VOID);
}

// An open handle gets the same status as a missing device, but is not voided: its tag, locator and
// connection must survive, or the caller would lose the device it holds. The second locator names
// another bus, so a handle that was opened anew would differ.
TEST_F(ServiceConnection, OpenOnAnOpenHandleLeavesItUntouched) {
  DeviceHandle handle = open_at(1, 0, 0);
  const DeviceHandle before = handle;
  const DeviceLocator other = resolved_at(2, 0, 0);
  EXPECT_EQ(open_device(&other, &handle), STATUS_NO_DEVICE);
  EXPECT_EQ(std::memcmp(&handle, &before, sizeof handle), 0);
}

// The reopening passes the locator inside the handle as the key, so input and output overlap:
// open_device has to take what it needs from the key before it overwrites the handle. The second
// close fails because the first one voided the tag.
TEST_F(ServiceConnection, CloseVoidsHandleAndLocatorAndAClosedHandleOpensAgain) {
  DeviceLocator key = wildcard_locator();
  key.device_id = 0x4726;
  DeviceHandle handle{};
  ASSERT_EQ(open_device(&key, &handle), STATUS_SUCCESS);
  ASSERT_EQ(close_device(&handle), STATUS_SUCCESS);
  EXPECT_EQ(handle.tag, TAG_VOID);
  EXPECT_EQ(handle.locator.tag, TAG_VOID);
  EXPECT_EQ(handle.service_connection, 0u);
  EXPECT_EQ(close_device(&handle), STATUS_NO_DEVICE);
  EXPECT_TRUE(service::service_started());  // closing does not stop the service

  // The closed handle's own locator is no longer resolved, so opening it searches again
  // with the identity it holds, and finds the same function.
  ASSERT_EQ(open_device(&handle.locator, &handle), STATUS_SUCCESS);
  EXPECT_EQ(handle.tag, TAG_VALID);
  EXPECT_EQ(handle.locator.bus, 1);
  EXPECT_EQ(handle.locator.device_id, 0x4726);
}

// Null pointers are refused before anything else happens: the service is not started, and the
// valid handle passed beside a null locator keeps its zero tag.
TEST_F(ServiceConnection, NullArguments) {
  DeviceLocator key = wildcard_locator();
  DeviceHandle handle{};
  EXPECT_EQ(find_device(nullptr, 0), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(open_device(nullptr, &handle), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(open_device(&key, nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(close_device(nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(handle.tag, 0u);
  EXPECT_FALSE(service::service_started());
}

TEST_F(ServiceConnection, AMachineWithoutFunctionsOffersNoService) {
  load("[machine]\n");
  // The second attempt shows that a failed start leaves nothing behind that would make the service
  // look started.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DeviceLocator key = patterned_locator();
    const DeviceLocator before = key;
    EXPECT_EQ(find_device(&key, 0), STATUS_NO_SERVICE);
    EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0);
    EXPECT_FALSE(service::service_started());
  }
  DeviceHandle handle{};
  const DeviceLocator unresolved = wildcard_locator();
  EXPECT_EQ(open_device(&unresolved, &handle), STATUS_NO_SERVICE);
  EXPECT_EQ(handle.tag, TAG_VOID);
  // The same empty machine gives another status here: a resolved locator yields STATUS_NO_DEVICE,
  // while the unresolved one above yields STATUS_NO_SERVICE.
  const DeviceLocator resolved = resolved_at(0, 0, 0);
  EXPECT_EQ(open_device(&resolved, &handle), STATUS_NO_DEVICE);

  // Functions that appear later are found: every opening scans again.
  load(SMALL_MACHINE);
  DeviceLocator key = wildcard_locator();
  EXPECT_EQ(find_device(&key, 0), STATUS_SUCCESS);
}

TEST_F(ServiceConnection, OpenServiceDriverNamesAndInstances) {
  // The connection is set to 0x55 before each call, so the zero afterwards must come from the
  // call. Since success gives zero too, the returned bool is what callers have to test.
  std::uint32_t connection = 0x55;
  EXPECT_FALSE(open_service_driver(connection, 0, 0));
  EXPECT_EQ(connection, 0u);
  connection = 0x55;
  EXPECT_FALSE(open_service_driver(connection, 10, 0));  // the end mark
  EXPECT_EQ(connection, 0u);
  connection = 0x55;
  EXPECT_TRUE(open_service_driver(connection, SERVICE_DRIVER_INDEX, 7));  // no instance suffix
  EXPECT_EQ(connection, 0u);
  EXPECT_TRUE(service::service_started());
}

}  // namespace
}  // namespace kvo::test
