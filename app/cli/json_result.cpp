// SPDX-License-Identifier: MIT
// The --json result object. Its keys are stable: callers parse them (kvoeep(1) lists them).
#include "json_result.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "exit_codes.h"

namespace kvo::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view MESSAGE_PREFIXES[] = {"ERROR: ", "WARNING: "};

Json operation_name(Operation operation) {
  switch (operation) {
    case Operation::save:
      return "save";
    case Operation::load:
      return "load";
    case Operation::verify:
      return "verify";
    case Operation::capture:
      return "capture";
    case Operation::list:  // only a command line that did not parse gets here
      return "list";
    case Operation::none:
      break;
  }
  return nullptr;
}

const char* result_name(int exit_code) {
  if (exit_code == EXIT_OK) return "ok";
  if (exit_code == EXIT_EEPROM_DIFFERS) return "differs";
  return "failed";
}

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Every difference of a verify that compared the whole file; null for any other run.
Json differences(Operation operation, int exit_code, const TransferReport& report) {
  const bool finished = exit_code == EXIT_OK || exit_code == EXIT_EEPROM_DIFFERS;
  if (operation != Operation::verify || !report.compared_all || !finished) return nullptr;
  Json list = Json::array();
  for (const ValueDifference& d : report.found) {
    list.push_back({{"offset", d.offset},
                    {"eeprom", hex(d.eeprom, d.digits)},
                    {"file", hex(d.file, d.digits)}});
  }
  return list;
}

}  // namespace

std::string json_result_text(Operation operation, int exit_code, const TransferReport& report,
                             const std::vector<std::string>& messages) {
  Json result;
  result["operation"] = operation_name(operation);
  result["address"] = or_null(report.address);
  result["chip_type"] = report.chip_type ? Json(hex(*report.chip_type, 4)) : Json(nullptr);
  result["result"] = result_name(exit_code);
  result["exit_code"] = exit_code;
  result["bytes"] = or_null(report.bytes);
  result["changed"] = operation == Operation::load ? or_null(report.changed) : Json(nullptr);
  result["differences"] = differences(operation, exit_code, report);
  result["backup"] = or_null(report.backup);
  result["messages"] = messages;
  // The figure of the console line: 15.47 there is 15.47 here.
  result["seconds"] =
      report.seconds ? Json(std::strtod(report.seconds->c_str(), nullptr)) : Json(nullptr);
  // Paths and messages are bytes from the command line and the OS: what is no UTF-8 is
  // replaced, control bytes are escaped, so that the object always parses.
  return result.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void JsonResultConsole::write(std::string_view text) {
  out_.write_error(text);
  keep_messages(text);
}

// A message begins where a write or a line begins; the console's writes are whole prints, and
// a print that ends an earlier line's text (the closing word of a progress line) carries its
// line feed first.
void JsonResultConsole::keep_messages(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (open_message_) {
      open_message_->append(line);
    } else {
      for (std::string_view prefix : MESSAGE_PREFIXES) {
        if (line.starts_with(prefix)) open_message_ = std::string(line.substr(prefix.size()));
      }
    }
    if (end == std::string_view::npos) return;
    if (open_message_) {
      messages_.push_back(std::move(*open_message_));
      open_message_.reset();
    }
    text.remove_prefix(end + 1);
  }
}

void JsonResultConsole::write_result(Operation operation, int exit_code) {
  try {
    if (open_message_) {
      messages_.push_back(std::move(*open_message_));
      open_message_.reset();
    }
    out_.write(json_result_text(operation, exit_code, report_, messages_));
  } catch (const std::bad_alloc&) {
    out_.write(OUT_OF_MEMORY_RESULT);
  }
}

}  // namespace kvo::app
