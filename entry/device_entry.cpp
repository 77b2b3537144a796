// SPDX-License-Identifier: MIT
// The device list and the lookup of an entry by bus, slot and function.
#include "device_entry.h"

#include <new>

namespace kvo {

DeviceEntry* DeviceList::append_new() {
  if (count_ >= limit_) return nullptr;
  auto* entry = new (std::nothrow) DeviceEntry{};
  if (entry == nullptr) return nullptr;
  if (tail_ == nullptr) {
    head_ = entry;
  } else {
    tail_->next = entry;
  }
  tail_ = entry;
  ++count_;
  return entry;
}

void DeviceList::clear() {
  while (head_ != nullptr) {
    DeviceEntry* first = head_;
    head_ = first->next;
    delete first;
  }
  tail_ = nullptr;
  count_ = 0;
}

DeviceEntry* find_entry(const DeviceList& list, const DeviceLocator& locator) {
  for (DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    if (e->locator.bus == locator.bus && e->locator.slot == locator.slot &&
        e->locator.function == locator.function) {
      return e;
    }
  }
  return nullptr;
}

}  // namespace kvo
