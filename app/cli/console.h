// SPDX-License-Identifier: MIT
// The console sink: standard output for the messages, standard input for the device prompt.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "transfer_report.h"

namespace kvo::app {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // Text for standard error: what must stay out of a listing a script reads. Where the sink
  // keeps one stream, it goes with the rest.
  virtual void write_error(std::string_view text) { write(text); }
  // One line typed by the operator, without its line feed; nothing at end of input.
  virtual std::optional<std::string> read_line() = 0;
  // A percentage where a person watches, overwritten in place; nowhere by default.
  virtual void show_progress(unsigned /*percent*/) {}
  // Clears the percentage shown last.
  virtual void clear_progress() {}
  // True once some text could not be written where the console sends it.
  [[nodiscard]] virtual bool output_lost() const { return false; }
  // Why that text could not be written (an errno value), 0 when unknown.
  [[nodiscard]] virtual int output_error() const { return 0; }
  // Where the transfer notes its figures for a result a program reads; nothing when the run
  // gives none.
  [[nodiscard]] virtual TransferReport* report() { return nullptr; }
};

// printf-style output through the sink.
void print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A sink whose every line goes to another sink's standard error: in --list modes standard
// output holds only the table or the JSON.
class ErrorConsole final : public Console {
 public:
  explicit ErrorConsole(Console& console) : console_(console) {}
  void write(std::string_view text) override { console_.write_error(text); }
  std::optional<std::string> read_line() override { return console_.read_line(); }

 private:
  Console& console_;
};

// The process's own standard output and standard input; progress on standard error, only
// when that is a terminal. A standard output the caller left closed (the process holds
// /dev/null there, so that no file takes its place) takes no text.
class StdConsole final : public Console {
 public:
  explicit StdConsole(bool output_closed = false);
  void write(std::string_view text) override;
  void write_error(std::string_view text) override;
  std::optional<std::string> read_line() override;
  void show_progress(unsigned percent) override;
  void clear_progress() override;
  [[nodiscard]] bool output_lost() const override { return output_error_ != 0; }
  [[nodiscard]] int output_error() const override { return output_error_; }

 private:
  bool progress_on_terminal_;
  bool output_closed_;
  int output_error_ = 0;  // errno of the first write that failed
};

}  // namespace kvo::app
