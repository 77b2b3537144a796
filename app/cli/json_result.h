// SPDX-License-Identifier: MIT
// The --json result: the run's lines on standard error, and one JSON object on standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "options.h"
#include "transfer_report.h"

namespace kvo::app {

// Every line of the run goes to standard error, progress included; the ERROR: and WARNING:
// lines are kept, without their prefix, and the transfer notes its figures here. At the end
// write_result() prints the object, the only text on standard output.
class JsonResultConsole final : public Console {
 public:
  explicit JsonResultConsole(Console& out) : out_(out) {}
  void write(std::string_view text) override;
  void write_error(std::string_view text) override { write(text); }
  std::optional<std::string> read_line() override { return out_.read_line(); }
  void show_progress(unsigned percent) override { out_.show_progress(percent); }
  void clear_progress() override { out_.clear_progress(); }
  [[nodiscard]] bool output_lost() const override { return out_.output_lost(); }
  [[nodiscard]] int output_error() const override { return out_.output_error(); }
  [[nodiscard]] TransferReport* report() override { return &report_; }

  // The object for a run of `operation` that ends with `exit_code`, on one line.
  void write_result(Operation operation, int exit_code);

 private:
  void keep_messages(std::string_view text);

  Console& out_;
  TransferReport report_;
  std::vector<std::string> messages_;
  std::optional<std::string> open_message_;  // a message whose line feed has not come yet
};

// What is written when not even the object fits in memory: every key, nothing known.
inline constexpr char OUT_OF_MEMORY_RESULT[] =
    "{\"operation\":null,\"address\":null,\"chip_type\":null,\"result\":\"failed\","
    "\"exit_code\":5,\"bytes\":null,\"changed\":null,\"differences\":null,\"backup\":null,"
    "\"messages\":[\"Out of memory\"],\"seconds\":null}\n";

// The object itself, valid JSON whatever bytes the paths and messages hold.
[[nodiscard]] std::string json_result_text(Operation operation, int exit_code,
                                           const TransferReport& report,
                                           const std::vector<std::string>& messages);

}  // namespace kvo::app
