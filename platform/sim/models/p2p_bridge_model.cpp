// SPDX-License-Identifier: MIT
// The PCI-to-PCI bridge: a configuration dword that starts timed 16-bit EEPROM reads and
// writes, optionally enabled by bit 6 of a gate dword.
#include <memory>
#include <optional>

#include "sim/models/eeprom_model.h"
#include "sim/models/model_builders.h"

namespace kvo::sim {

namespace {

// EEPROM control register.
constexpr std::uint32_t START = 1u << 0;      // start an access
constexpr std::uint32_t DIRECTION = 1u << 1;  // with START: 1 = write, 0 = read
constexpr unsigned ADDRESS_SHIFT = 8;         // byte address in bits 15:8
constexpr std::uint32_t ADDRESS_MASK = 0xFF;
constexpr unsigned DATA_SHIFT = 16;  // data in bits 31:16
constexpr std::uint32_t LOW_HALF = 0x0000FFFF;

constexpr std::uint32_t GATE_ENABLE = 1u << 6;  // gate dword: EEPROM register works
constexpr std::uint32_t GATED_OFF = 0;          // the register reads while the gate is shut

constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint32_t WORD_BYTES = 2;  // the chip reads and writes 16-bit words

struct Access {
  bool write = false;
  std::uint32_t address = 0;
  std::uint16_t data = 0;
  std::uint64_t due_ns = 0;
};

class P2pBridgeModel final : public EepromModel {
 public:
  P2pBridgeModel(const DeviceDescription& desc, ModelHost& host, const EepromDescription& part)
      : EepromModel(desc, part, WORD_BYTES),
        host_(host),
        eeprom_register_(desc.keys.eeprom_register),
        gate_register_(desc.keys.gate_register),
        read_ns_(desc.keys.read_us * NS_PER_US),
        write_ns_(desc.keys.write_us * NS_PER_US),
        control_(initial(desc, eeprom_register_)),
        gate_(gate_register_ != 0 ? initial(desc, gate_register_) : 0) {}

  bool read_config(std::uint16_t offset, std::uint32_t& value) override {
    settle(false);
    if (offset == eeprom_register_)
      value = gate_open() ? control_ : GATED_OFF;
    else if (gate_register_ != 0 && offset == gate_register_)
      value = gate_;
    else
      return false;
    return true;
  }

  bool write_config(std::uint16_t offset, std::uint32_t value) override {
    settle(false);
    if (offset == eeprom_register_)
      start(value);
    else if (gate_register_ != 0 && offset == gate_register_)
      gate_ = value;
    else
      return false;
    return true;
  }

  // A write the chip has started lands in its own time, program exit or not.
  void before_flush() override { settle(true); }

 private:
  static std::uint32_t initial(const DeviceDescription& desc, std::uint16_t offset) {
    if (const auto it = desc.registers.find(offset); it != desc.registers.end()) return it->second;
    if (const auto it = desc.config.find(offset); it != desc.config.end()) return it->second;
    return 0;
  }

  bool gate_open() const { return gate_register_ == 0 || (gate_ & GATE_ENABLE) != 0; }

  void start(std::uint32_t value) {
    if (!gate_open() || pending_) return;  // shut, or busy with the previous access
    if (!(value & START)) {
      control_ = value;
      return;
    }
    const bool write = (value & DIRECTION) != 0;
    // A read shows the old data bits until it completes.
    control_ = write ? value : (control_ & ~LOW_HALF) | (value & LOW_HALF);
    const std::uint64_t now = host_.now_ns();
    pending_ = Access{write, value >> ADDRESS_SHIFT & ADDRESS_MASK,
                      static_cast<std::uint16_t>(value >> DATA_SHIFT),
                      now + (write ? write_ns_ : read_ns_)};
    settle(false);
  }

  void settle(bool finish_now) {
    if (!pending_ || hung_ || (!finish_now && host_.now_ns() < pending_->due_ns)) return;
    const Access access = *pending_;
    // A read of a value that fails never completes: the chip stays busy with it, its data
    // bits keep what they held, and it starts no other access.
    if (!access.write && store_.read_fails(access.address & ~(WORD_BYTES - 1))) {
      hung_ = true;
      return;
    }
    pending_.reset();
    if (access.write) {
      store_.write_word(access.address, access.data);
    } else {
      control_ = (control_ & LOW_HALF) | std::uint32_t{store_.read_word(access.address)}
                                             << DATA_SHIFT;
    }
  }

  ModelHost& host_;
  const std::uint16_t eeprom_register_;
  const std::uint16_t gate_register_;
  const std::uint64_t read_ns_;
  const std::uint64_t write_ns_;
  std::uint32_t control_;
  std::uint32_t gate_;
  std::optional<Access> pending_;
  bool hung_ = false;  // a read went unanswered: pending_ never completes
};

}  // namespace

std::unique_ptr<DeviceModel> make_p2p_bridge_model(const DeviceDescription& desc, ModelHost& host) {
  return std::make_unique<P2pBridgeModel>(desc, host, eeprom_description_of(desc));
}

}  // namespace kvo::sim
