// SPDX-License-Identifier: MIT
// The GNU-style long options: "--name value" and "--name=value", and what goes with what.
#include "long_options.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <optional>

#include "kvo_version.h"

namespace kvo::app {
namespace {

using enum OptionKind;
using enum HelpSection;

constexpr std::string_view PAGE_SIZES = "2 4 8 16 32 64 128 256";  // what --page-size takes

// Each long option's entry in kvoeep(1), as the page has it: ".TP", the line that names the
// option and its value, then the text (roff, lines of at most 80 bytes). The build puts them
// into doc/kvoeep.1.in in the order of MANUAL_ORDER, which fills in the @VARIABLES@ after.
constexpr std::string_view LOAD_ENTRY = R"roff(.TP
.BI \-\-load " file"
Load
.I file
into the EEPROM, as
.B \-l
does; the path may be absolute and up to 4095 characters long.
.RS
.EX
kvoeep \-\-load /srv/boards/b7.bin \-d 1
.EE
.RE
)roff";

constexpr std::string_view SAVE_ENTRY = R"roff(.TP
.BI \-\-save " file"
Save the EEPROM into
.IR file ,
as
.B \-s
does, with any path.
.RS
.EX
kvoeep \-\-save /srv/boards/b7.bin \-\-device 04:00.0
.EE
.RE
)roff";

constexpr std::string_view VERIFY_ENTRY = R"roff(.TP
.BI \-\-verify " file"
Compare the EEPROM with
.I file
and write nothing.
On register-image chips each 32-bit value a load of the file would write is
compared (in a last value the file ends inside, only its bytes), and on the
CRC chips the stored CRC dword, whatever the file's length, with the CRC a
load of the file would store: that of the file's values and, past a shorter
file's end, of the values the EEPROM holds (the
.B file:
column shows it); on whole-EEPROM chips each byte.
Each difference is a line
.B "offset:XX\ \ eeprom:...\& file:...\&"
(at most 20, then one line with the number left out).
Only a file that covers the chip's image can pass: the register image and,
on the CRC chips, its CRC dword, or on whole-EEPROM chips the image its own
header describes (A + B + 6 bytes, with the EEPROM's header bytes past the
file's end).
A file that ends sooner gets one more line, counted as one difference,
.B "offset:XX\ \ file lacks"
.I N
.B "of the image's"
.I M
.BR bytes .
The last line is
.B Verify: Ok
(exit status 0) or
.B Verify:
.I N
.B differences
(exit status 7, when the file covers the image: the EEPROM was read whole and
holds other values).
A verify that cannot finish ends with exit status 5: a file that cannot be
read, one that lacks part of the image (its
.B file lacks
line is still counted among the differences), a read that fails (an
.B ERROR:
line ends the comparison), or a chip that is gone.
.RS
.EX
$ kvoeep \-\-verify /srv/boards/b7.bin \-\-device 04:00.0
Selected: 2620 2c6f [b:04 s:00 f:00]
offset:10  eeprom:0879D975 file:0879D955
Verify: 1 differences
  \-\- KvoEep halted (error 07) \-\-
.EE
.RE
)roff";

constexpr std::string_view LIST_ENTRY = R"roff(.TP
.B \-\-list
List the KVO devices the selection offers, without a prompt and without a
transfer, and end with exit status 0; with exit status 4 when functions the
system lists were left out of the bus scan (see
.BR "DEVICE SELECTION" ):
the table then holds what was found, and an
.B ERROR:
line ends the run.
Each line has six fields separated by tabs: the number
.B \-d
takes, the bus address
.I BB:SS.F
as
.BR lspci (8)
writes it, the device id, the vendor id and the revision id (lower-case
hexadecimal), and what a transfer moves:
.BI "register image of " N " bytes with CRC"\fR,
.BR "without CRC" ,
.BR "whole EEPROM" ,
or
.B no transfer
for a chip the program refuses.
This format is stable.
The revision id is the PCI one, as
.BR lspci (8)
shows it; the chip revision code of the device prompt (see
.BR "DEVICE SELECTION" )
is a field of the JSON form.
Standard output holds only the table: with no KVO device it is empty and
.B No KVO device found
goes to standard error, as does every other line of the run (the platform's
.B WARNING:
lines, such as running without root, and any
.B ERROR:
line).
.RS
.EX
$ kvoeep \-\-list
1	02:00.0	4726	2c6f	0b	register image of 88 bytes without CRC
2	03:00.0	2350	2c6f	21	whole EEPROM
3	04:00.0	2620	2c6f	aa	register image of 12176 bytes with CRC
.EE
.RE
)roff";

constexpr std::string_view JSON_ENTRY = R"roff(.TP
.B \-\-json
With
.BR \-\-list :
print the same devices, in the same order, as one JSON array on standard
output
.RB ( []
when there is none, nothing at all when the machine file does not load);
every other line goes to standard error, as above.
With any other operation: the run's result as one JSON object on standard
output (see
.BR "JSON RESULT" ).
Each device is an object with these fields, in this order:
.B number
(what
.B \-d
takes),
.B domain
.RB ( \(dq0000\(dq ),
.B address
.RI ( \(dqBB:SS.F\(dq ),
.B vendor_id
and
.B device_id
(four lower-case hexadecimal digits),
.B revision_id
(the PCI revision ID, two lower-case digits),
.B chip_revision
(the chip revision code, upper case, such as
.BR \(dqAB\(dq ),
.B chip_type
(upper-case hexadecimal),
.B eeprom
.RB ( \(dqregister\ image\(dq ,
.B \(dqwhole EEPROM\(dq
or
.BR \(dqno\ transfer\(dq ),
.B eeprom_bytes
(the register image's size without the CRC;
.B null
for the others, whose save takes the size from the EEPROM's header),
.B eeprom_crc
.RB ( true
where a CRC follows the image),
.B driver
(the kernel driver bound to the function, or
.BR null )
and
.B reachable
(whether a transfer can reach the chip's registers; finding out only reads).
This document is stable: fields may be added after the last one, none is
renamed or removed.
.RS
.EX
$ kvoeep \-\-list \-\-json | jq \-r '.[] | .address + " " + .chip_revision'
02:00.0 AB
03:00.0 BB
.EE
.RE
)roff";

constexpr std::string_view DEVICE_ENTRY = R"roff(.TP
.BI \-\-device " BB:SS.F"
Select the device at this bus address, in hexadecimal, also written
.I DDDD:BB:SS.F
with the domain, as
.B \-\-list \-\-json
and
.B lspci \-D
print it, instead of by its number; nothing is listed.
An address where no KVO device is listed (a downstream port of a switch, an
empty slot, another PCI domain) ends the run with exit status 3.
It cannot be combined with
.BR \-d .
.RS
.EX
kvoeep \-s b7.bin \-\-device 0000:04:00.0
.EE
.RE
)roff";

constexpr std::string_view CHANGED_ONLY_ENTRY = R"roff(.TP
.B \-\-changed\-only
With
.B \-l
or
.BR \-\-load :
read each value first and write only the values that differ from the file.
A value whose read fails is written like one that differs.
Every value is still verified, the CRC step and the read-back pass run as
before, and the console shows what a full load shows; the EEPROM is spared the
write cycles of what it already holds.
.RS
.EX
kvoeep \-l b7.bin \-d 1 \-\-changed\-only
.EE
.RE
)roff";

constexpr std::string_view BACKUP_ENTRY = R"roff(.TP
.BI \-\-backup " file"
With
.B \-l
or
.BR \-\-load :
before anything is written, save the EEPROM into
.I file
exactly as
.BI "\-s " file
would (the same bytes, the same atomic write, its line on the console).
When the backup fails, nothing is written and the exit status is 5.
.I file
may not be the file to load, nor, on the simulated machine, the machine file
or one of its EEPROM images (exit status 2, nothing written).
.RS
.EX
kvoeep \-\-load new.bin \-d 1 \-\-backup before.bin
.EE
.RE
)roff";

constexpr std::string_view PAGE_SIZE_ENTRY = R"roff(.TP
.BI \-\-page\-size " N"
With
.B \-l
or
.BR \-\-load ,
on the SPI chips 0x2350 and 0x2351: the bytes one EEPROM write command
carries,
.I N
a power of two from 2 to 256.
A whole-EEPROM load on these chips sends write enable, the write command, the
address and then up to a page of bytes that stay inside one page of the
EEPROM, ends the command and waits for the part's write cycle before the next
page; each page is then read back (in one read command) and verified value by
value.
Without the option the page is the smallest one of the common 25xx parts of
each size: 16 bytes for parts addressed with 2 or 3 address bytes (25080 to
25512 and larger), 8 bytes for parts addressed with 1 byte (25010 to 25040).
A part whose page is larger takes the smaller pages as well.
One whose page is smaller wraps the bytes past its page's end to the page's
start, so the page reads back wrong: the load then writes that page's values
again, one 16-bit write each, goes on without page writes, and says so once
(exit status 0 when every value verifies):
.RS
.EX
WARNING: The EEPROM's page is smaller than 32 bytes: the load went on without page writes
.EE
.RE
.IP
Give such a part its own page size to keep the speed of page writes.
.B \-\-page\-size 2
writes one 16-bit value per write command, exactly as earlier versions did.
On a chip whose EEPROM takes no page writes (every other chip) the option is
ignored, with
.RS
.EX
WARNING: \-\-page\-size is ignored: the EEPROM of this chip takes no page writes
.EE
.RE
.IP
Loads of register images, the other chips and every save are unchanged.
.RS
.EX
kvoeep \-l board.bin \-\-device 03:00.0 \-\-page\-size 32
.EE
.RE
)roff";

constexpr std::string_view CAPTURE_ENTRY = R"roff(.TP
.BI \-\-capture " dir"
Capture the machine into
.IR dir ,
which must be new or empty (exit status 2 otherwise); it takes no other
option but
.BR \-\-json .
.IB dir /machine.toml
is a machine file (see
.BR kvoeep-machine (5))
with one
.B [[device]]
table per PCI function the platform shows: identity, class, header type,
the BARs with the type, size and address the platform reports, the PCI
Express capability, and every other non-zero dword of the first 256
configuration bytes as a
.B config
preset.
Each KVO chip gets the model of its family and what the capture can read of
its wiring (a control, EEPROM or gate register off the default, the register
values identification reads, the EEPROM's size, address width and presence,
the switch and SPI flags), and its EEPROM, read through the chip's own
protocol as a save reads it, in
.IB dir /images/ BB\-SS\-F .bin\fR.
What a board does not show is left out, so the replay takes the defaults:
the
.B [machine]
and
.B [acpi]
tables (the replay has no ACPI root pointer, so it reaches configuration
space through the BIOS calls and the ports), every timing key
.RB ( write_cycle_us ,
.BR command_us ,
.BR transfer_us ,
.BR read_us ,
.BR write_us )
and faults such as
.BR stuck_busy ,
.B write_protect
or
.BR bios_fail ;
a replay prints other transfer times than the board.
A simulated machine can be captured too
.RB ( KVOEEP_MACHINE=bench.toml
.BR "kvoeep \-\-capture copy" ):
the copy is the same description without those keys, and its saves give the
same bytes.
A function whose configuration space cannot be read is a comment line.
The capture only reads; it skips the presence test of the PCI-to-PCI
bridges, which writes their EEPROM, so an absent EEPROM there is captured as
an erased one.
Each chip is claimed while its EEPROM is read.
The capture exits with status 0 only when it holds the EEPROM of every KVO
chip (an EEPROM the chip reports absent counts as captured).
A chip it cannot read (another run holds it, its registers cannot be reached,
a read fails, or the simulated machine could not build its model over what
the board shows) is left out: the capture goes on with the rest, writes the
machine file, then names each chip left out
.RB ( "ERROR: EEPROM of BB:SS.F [CHIP] not captured:"
and why) and exits with status 5.
Such a chip is captured as the board shows it to a transfer: with its model
but no image where memory decoding is off (the replay refuses it alike),
otherwise as a plain function, and where its registers sit in its own BAR 0
(the local-bus bridges, a switch's upstream port) with that BAR unassigned,
so that the replay refuses it before any access instead of loading an
EEPROM that was never read.
The ports of a switch belong to the chip whose BAR 0 holds their registers
and are captured with it.
BARs are captured as the platform lists them only where the machine file
still loads: a function whose BARs overlap those of another (the KVO chips
keep theirs first) is captured without them, with a comment.
A terminating signal (see
.BR OUTPUT )
between two EEPROM values ends the capture with exit status 5 and removes
what it had written; so does a failure to write the capture and a platform
that shows no PCI function at all.
Run as root on a board, so that the whole configuration space shows; the
simulated machine then runs the capture like the board:
.RS
.EX
$ kvoeep \-\-capture board
Capturing the machine into "board"...
EEPROM of 02:00.0 [4726]..........Ok (512 bytes)
Captured 7 PCI functions and 1 EEPROM image into "board/machine.toml"
$ KVOEEP_MACHINE=board/machine.toml kvoeep \-s saved.bin \-d 1
.EE
.RE
)roff";

constexpr std::string_view HELP_ENTRY = R"roff(.TP
.B \-\-help
A usage in the GNU style,
.BR "Usage: kvoeep [OPTION]..." ,
with every option and its argument, the exit statuses and where this manual
and the documentation folder are; exit status 0.
)roff";

constexpr std::string_view VERSION_ENTRY = R"roff(.TP
.B \-\-version
Print
.B kvoeep
and the version, such as
.BR "kvoeep @PROJECT_VERSION@" ,
then the copyright, the licence (MIT) and that there is no warranty;
exit status 0:
.RS
.EX
kvoeep @PROJECT_VERSION@
Copyright (C) 2026 The KvoEep developers.
License MIT: <https://spdx.org/licenses/MIT.html>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
.EE
.RE
)roff";

constexpr OptionRow OPTION_TABLE[] = {
    {long_option, operation, "-l", "--load", "FILE", OptionValue::file,
     "load FILE into the EEPROM, verifying every value", LongOption::load, false, LOAD_ENTRY},
    {long_option, operation, "-s", "--save", "FILE", OptionValue::file, "save the EEPROM into FILE",
     LongOption::save, false, SAVE_ENTRY},
    {long_option, operation, "", "--verify", "FILE", OptionValue::file,
     "compare the EEPROM with FILE and write nothing", LongOption::verify, true, VERIFY_ENTRY},
    {long_option, operation, "", "--list", "", OptionValue::none,
     "list the KVO devices, one tab-separated line each", LongOption::list, true, LIST_ENTRY},
    {note, operation, "", "--list --json", "", OptionValue::none,
     "the same list as one JSON document", LongOption::help, false},
    {long_option, operation, "", "--capture", "DIR", OptionValue::folder,
     "capture this machine into DIR as a machine file", LongOption::capture, false, CAPTURE_ENTRY},
    {long_option, operation, "", "--json", "", OptionValue::none,
     "with any operation: its result as one JSON object on\n"
     "standard output, every other line on standard error",
     LongOption::json, true, JSON_ENTRY},
    {short_option, selection, "-d", "", "NUMBER", OptionValue::device_number,
     "select device NUMBER of the list instead of asking", LongOption::help, false},
    {long_option, selection, "", "--device", "BB:SS.F", OptionValue::bus_address,
     "select the device at this bus address instead", LongOption::device, false, DEVICE_ENTRY},
    {short_option, selection, "-i", "", "", OptionValue::none,
     "go on when the chip reports no EEPROM", LongOption::help, false},
    {short_option, selection, "-n", "", "COUNT", OptionValue::count,
     "save COUNT extra bytes after the chip's own portion\n"
     "(not with --verify; with a load it sizes the backup)",
     LongOption::help, false},
    {long_option, selection, "", "--changed-only", "", OptionValue::none,
     "with a load: write only the values that differ", LongOption::changed_only, false,
     CHANGED_ONLY_ENTRY},
    {long_option, selection, "", "--backup", "FILE", OptionValue::file,
     "with a load: save the EEPROM into FILE first", LongOption::backup, false, BACKUP_ENTRY},
    {long_option, selection, "", "--page-size", "N", OptionValue::choice,
     "with a load on 0x2350/0x2351: bytes per EEPROM write\n"
     "command, a power of two from 2 to 256",
     LongOption::page_size, false, PAGE_SIZE_ENTRY, PAGE_SIZES},
    {short_option, about, "-h, -?, /?", "", "", OptionValue::none,
     "the usage text of the batch-file options", LongOption::help, false},
    {long_option, about, "", "--help", "", OptionValue::none, "this help", LongOption::help, true,
     HELP_ENTRY},
    {long_option, about, "", "--version", "", OptionValue::none, "the version and the licence",
     LongOption::version, true, VERSION_ENTRY},
};

// The order of the long options' entries in kvoeep(1), its own rather than that of --help.
constexpr LongOption MANUAL_ORDER[] = {
    LongOption::load,      LongOption::save,    LongOption::verify,       LongOption::list,
    LongOption::json,      LongOption::device,  LongOption::changed_only, LongOption::backup,
    LongOption::page_size, LongOption::capture, LongOption::help,         LongOption::version,
};

constexpr std::string_view LOAD_WORDS = "'-l' or '--load'";
constexpr std::uint16_t SMALLEST_PAGE = 2;   // --page-size: one 16-bit value per command
constexpr std::uint16_t LARGEST_PAGE = 256;  // the largest page of the 25xx parts
constexpr std::uint8_t LAST_SLOT = 0x1F;
constexpr std::uint8_t LAST_FUNCTION = 7;

constexpr std::size_t LONG_PREFIX = 2;  // the "--" before every long option's name

// The option the word names exactly, else every option it is a prefix of, in the order of
// LongOption.
std::vector<const OptionRow*> long_option_candidates(std::string_view typed) {
  std::vector<const OptionRow*> candidates;
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.kind != long_option) continue;
    if (row.name == typed) return {&row};
    if (typed.size() > LONG_PREFIX && row.name.starts_with(typed)) candidates.push_back(&row);
  }
  std::ranges::sort(candidates, {}, &OptionRow::option);
  return candidates;
}

// The long option a word names: the whole name, or any prefix of exactly one name; nothing,
// after the message, for an unknown or an ambiguous word.
const OptionRow* find_long_option(const std::string& typed, Console& console) {
  const std::vector<const OptionRow*> candidates = long_option_candidates(typed);
  if (candidates.size() == 1) return candidates.front();
  if (candidates.empty()) {
    print(console, "ERROR: Unknown option '%s'\n", typed.c_str());
    return nullptr;
  }
  std::string names;
  for (const OptionRow* row : candidates) names.append(" '").append(row->name).append("'");
  print(console, "ERROR: Option '%s' is ambiguous; possibilities:%s\n", typed.c_str(),
        names.c_str());
  return nullptr;
}

// The value of "--name=value", or of "--name value" (then i moves on to it). A following word
// that begins with '-' is an option, not a value: such a path takes the "=" form.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::size_t equals) {
  if (equals != std::string::npos) return args[i].substr(equals + 1);
  if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-') return std::nullopt;
  return args[++i];
}

bool take_path(const std::string& name, const std::string& value, std::string& into,
               Console& console) {
  if (value.size() >= PATH_CAPACITY) {
    print(console, "ERROR: Option '%s': path too long (at most %zu characters)\n", name.c_str(),
          PATH_CAPACITY - 1);
    return false;
  }
  into = value;
  return true;
}

// A power of two from 2 to 256, in decimal digits only; nothing otherwise.
std::optional<std::uint16_t> page_size_from(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < SMALLEST_PAGE || value > LARGEST_PAGE || !std::has_single_bit(value)) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Hex digits, at least one and at most `most`; nothing otherwise.
std::optional<unsigned> hex_field(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool takes_operation_word(LongOption option) {
  switch (option) {
    case LongOption::list:
    case LongOption::load:
    case LongOption::save:
    case LongOption::verify:
    case LongOption::capture:
      return true;
    case LongOption::help:
    case LongOption::version:
    case LongOption::json:
    case LongOption::changed_only:
    case LongOption::device:
    case LongOption::backup:
    case LongOption::page_size:
      return false;
  }
  return false;
}

// Sets what a long option means once its value (if any) is known; false after a message.
bool apply_long_option(const OptionRow& row, const std::string& name, const std::string& value,
                       CommandLineWords& words, ProgramOptions& options, Console& console) {
  if (takes_operation_word(row.option) && !note_operation_word(words, name, true, console)) {
    return false;
  }
  if (row.output_is_result) options.output_is_result = true;
  switch (row.option) {
    case LongOption::list:
      options.operation = Operation::list;
      return true;
    case LongOption::changed_only:
      options.changed_only = true;
      return true;
    case LongOption::json:
      options.json = true;
      return true;
    case LongOption::load:
      options.operation = Operation::load;
      return take_path(name, value, options.file_name, console);
    case LongOption::save:
      options.operation = Operation::save;
      return take_path(name, value, options.file_name, console);
    case LongOption::verify:
      options.operation = Operation::verify;
      return take_path(name, value, options.file_name, console);
    case LongOption::capture:
      options.operation = Operation::capture;
      return take_path(name, value, options.capture_dir, console);
    case LongOption::backup:
      return take_path(name, value, options.backup_file, console);
    case LongOption::device:
      if (!words.device_number.empty()) {
        print(console, "ERROR: Option '--device' cannot be combined with '%s'\n",
              words.device_number.c_str());
        return false;
      }
      options.device_address = parse_bus_address(value);
      if (!options.device_address) {
        print(console, "ERROR: Invalid device address '%s' (use BB:SS.F or DDDD:BB:SS.F)\n",
              value.c_str());
        return false;
      }
      return true;
    case LongOption::page_size: {
      const auto page = page_size_from(value);
      if (!page) {
        print(console, "ERROR: Invalid page size '%s' (a power of two from 2 to 256)\n",
              value.c_str());
        return false;
      }
      options.page_size = *page;
      return true;
    }
    case LongOption::help:
    case LongOption::version:
      break;
  }
  return true;
}

bool given(const CommandLineWords& words, std::string_view name) {
  return words.long_options.find(name) != words.long_options.end();
}

// The first option word of the list given on this command line, or nothing.
std::optional<std::string> first_given(const CommandLineWords& words,
                                       std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (given(words, name)) return std::string(name);
  }
  return std::nullopt;
}

bool refuse(Console& console, const std::string& word, const std::string& operation) {
  print(console, "ERROR: Option '%s' cannot be combined with '%s'\n", word.c_str(),
        operation.c_str());
  return false;
}

// --list and --capture stand alone; --verify takes a device, not a byte count.
bool check_operation_partners(const CommandLineWords& words, const ProgramOptions& options,
                              Console& console) {
  if (!takes_byte_count(options.operation) && !words.extra_byte_count.empty()) {
    return refuse(console, words.extra_byte_count, words.operation);
  }
  if (!stands_alone(options.operation)) return true;
  for (const std::string* word : {&words.device_number, &words.ignore_missing}) {
    if (!word->empty()) return refuse(console, *word, words.operation);
  }
  if (given(words, "--device")) return refuse(console, "--device", words.operation);
  return true;
}

// --backup must not overwrite the file the load is about to write.
bool backup_names_the_load_file(const ProgramOptions& options) {
  if (options.backup_file == options.file_name) return true;
  std::error_code error;
  return std::filesystem::equivalent(options.backup_file, options.file_name, error);
}

constexpr std::size_t HELP_LEFT_COLUMN = 22;  // the option words, after two blanks
constexpr std::string_view HELP_INDENT = "                        ";  // a help line's further lines

// The width of a row's option words in the help: "-l, --load FILE", "    --verify FILE".
constexpr std::size_t left_column_width(const OptionRow& row) {
  std::size_t width = row.short_forms.empty() ? 4 : row.short_forms.size();
  if (!row.short_forms.empty() && !row.name.empty()) width += 2;
  width += row.name.size();
  if (!row.value_name.empty()) width += 1 + row.value_name.size();
  return width;
}

// Two blanks at least between a row's option words and its help, or the help runs into them.
static_assert(std::ranges::all_of(OPTION_TABLE, [](const OptionRow& row) {
  return left_column_width(row) + 2 <= HELP_LEFT_COLUMN;
}));

std::string_view section_heading(HelpSection section) {
  switch (section) {
    case operation:
      return "One operation:\n";
    case selection:
      return "With a load, a save or a verify:\n";
    case about:
      return "";
  }
  return "";
}

// "  -l, --load FILE       load FILE ...": the option words, padded, then the help lines.
std::string help_lines(const OptionRow& row) {
  std::string left = row.short_forms.empty() ? "    " : std::string(row.short_forms);
  if (!row.short_forms.empty() && !row.name.empty()) left += ", ";
  left += row.name;
  if (!row.value_name.empty()) left.append(" ").append(row.value_name);
  std::string text = "  " + left;
  text.append(HELP_LEFT_COLUMN - std::min(left.size(), HELP_LEFT_COLUMN), ' ');
  std::string_view help = row.help;
  for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
    text.append(help.substr(0, end)).append("\n").append(HELP_INDENT);
    help.remove_prefix(end + 1);
  }
  return text.append(help).append("\n");
}

}  // namespace

bool names_json(std::string_view word) {
  if (!is_long_option_word(word)) return false;
  const std::string_view typed = word.substr(0, word.find('='));
  const OptionRow* prefix_of = nullptr;  // the one option the word is a prefix of, if one
  std::size_t prefixes = 0;
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.kind != long_option) continue;
    if (row.name == typed) return row.option == LongOption::json;
    if (typed.size() > LONG_PREFIX && row.name.starts_with(typed)) {
      prefix_of = &row;
      ++prefixes;
    }
  }
  return prefixes == 1 && prefix_of->option == LongOption::json;
}

bool json_result_asked(const std::vector<std::string>& args) {
  return std::any_of(std::next(args.begin(), args.empty() ? 0 : 1), args.end(),
                     [](const std::string& word) { return names_json(word); });
}

bool note_operation_word(CommandLineWords& words, const std::string& word, bool is_long,
                         Console& console) {
  if (!words.operation.empty() && (is_long || words.long_operation)) {
    print(console, "ERROR: Option '%s' cannot be combined with '%s'\n", word.c_str(),
          words.operation.c_str());
    return false;
  }
  words.operation = word;
  words.long_operation = is_long;
  return true;
}

bool note_device_number_word(CommandLineWords& words, const std::string& word, Console& console) {
  if (given(words, "--device")) {
    print(console, "ERROR: Option '%s' cannot be combined with '--device'\n", word.c_str());
    return false;
  }
  words.device_number = word;
  return true;
}

LongOutcome take_long_option(const std::vector<std::string>& args, std::size_t& i,
                             CommandLineWords& words, ProgramOptions& options, Console& console) {
  const std::size_t equals = args[i].find('=');
  const OptionRow* word = find_long_option(args[i].substr(0, equals), console);
  if (word == nullptr) return LongOutcome::error;
  const std::string name(word->name);  // a prefix stands for its whole name from here
  const bool takes_value = !word->value_name.empty();
  if (!takes_value && equals != std::string::npos) {
    print(console, "ERROR: Option '%s' takes no value\n", name.c_str());
    return LongOutcome::error;
  }
  if (word->option == LongOption::help) {
    print_help(console);
    return LongOutcome::printed;
  }
  if (word->option == LongOption::version) {
    print_version(console);
    return LongOutcome::printed;
  }
  if (given(words, name)) {
    print(console, "ERROR: Option '%s' given twice\n", name.c_str());
    return LongOutcome::error;
  }
  std::string value;
  if (takes_value) {
    std::optional<std::string> taken = option_value(args, i, equals);
    if (!taken || taken->empty()) {
      print(console, "ERROR: Option '%s' needs a value\n", name.c_str());
      return LongOutcome::error;
    }
    value = std::move(*taken);
  }
  words.long_options.insert(name);
  if (!apply_long_option(*word, name, value, words, options, console)) {
    return LongOutcome::error;
  }
  return LongOutcome::go_on;
}

bool check_combinations(const CommandLineWords& words, const ProgramOptions& options,
                        Console& console) {
  const bool loading = options.operation == Operation::load;
  if (!loading) {
    if (auto word = first_given(words, {"--changed-only", "--backup", "--page-size"})) {
      print(console, "ERROR: Option '%s' needs %s\n", word->c_str(), LOAD_WORDS.data());
      return false;
    }
  }
  if (options.operation == Operation::none) {
    if (given(words, "--device")) {
      print(console,
            "ERROR: Option '--device' needs an operation (-l, -s, --load, --save or "
            "--verify)\n");
      return false;
    }
    return true;  // the legacy rules decide (the usage text)
  }
  if (!check_operation_partners(words, options, console)) return false;
  if (loading && !options.backup_file.empty() && backup_names_the_load_file(options)) {
    print(console, "ERROR: Option '--backup' names the file to load\n");
    return false;
  }
  return true;
}

std::optional<BusAddress> parse_bus_address(std::string_view text) {
  BusAddress address;
  const std::size_t first_colon = text.find(':');
  if (first_colon == std::string_view::npos) return std::nullopt;
  if (text.find(':', first_colon + 1) != std::string_view::npos) {
    const auto domain = hex_field(text.substr(0, first_colon), 4);
    if (!domain) return std::nullopt;
    address.domain = static_cast<std::uint16_t>(*domain);
    text.remove_prefix(first_colon + 1);
  }
  const std::size_t colon = text.find(':');
  const std::size_t dot = text.find('.');
  if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) {
    return std::nullopt;
  }
  const auto bus = hex_field(text.substr(0, colon), 2);
  const auto slot = hex_field(text.substr(colon + 1, dot - colon - 1), 2);
  const auto function = hex_field(text.substr(dot + 1), 1);
  if (!bus || !slot || !function || *slot > LAST_SLOT || *function > LAST_FUNCTION) {
    return std::nullopt;
  }
  address.bus = static_cast<std::uint8_t>(*bus);
  address.slot = static_cast<std::uint8_t>(*slot);
  address.function = static_cast<std::uint8_t>(*function);
  return address;
}

std::span<const OptionRow> option_table() {
  return OPTION_TABLE;
}

std::span<const LongOption> manual_order() {
  return MANUAL_ORDER;
}

void print_help(Console& console) {
  std::string text =
      "Usage: kvoeep [OPTION]...\n"
      "Moves the configuration EEPROM of a KVO PCI chip to or from a file.\n";
  for (HelpSection section : {operation, selection, about}) {
    text += "\n";
    text += section_heading(section);
    for (const OptionRow& row : OPTION_TABLE) {
      if (row.section == section) text += help_lines(row);
    }
  }
  console.write(text);
  print(console,
        "\n"
        "The one-letter options also take the '/' form and either case (/L is -l); their\n"
        "file names begin with neither '-' nor '/' and hold at most %zu characters. Long\n"
        "options take \"--name VALUE\" or \"--name=VALUE\" and any unambiguous prefix of\n"
        "their name; \"--\" ends the options.\n"
        "\n"
        "Exit status:\n"
        "  0  EEPROM operation ok (also after help and a cancelled selection)\n"
        "  1  OS is Windows_NT: the program refuses to run\n"
        "  2  command-line error\n"
        "  3  invalid device selection\n"
        "  4  device open error\n"
        "  5  EEPROM operation failed\n"
        "  6  EEPROM chip not present (and -i not given)\n"
        "  7  --verify: the EEPROM differs from the file\n"
        "\n"
        "Environment: KVOEEP_MACHINE=FILE runs on the simulated machine FILE describes;\n"
        "KVOEEP_TRACE=FILE writes every hardware access into FILE.\n"
        "\n"
        "Full documentation: man kvoeep, man kvoeep-machine, and the folder\n"
        "%s\n",
        FILE_NAME_CAPACITY - 1, KVOEEP_DOCDIR);
}

void print_version(Console& console) {
  print(console,
        "kvoeep %s\n"
        "Copyright (C) 2026 The KvoEep developers.\n"
        "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        KVOEEP_VERSION);
}

}  // namespace kvo::app
