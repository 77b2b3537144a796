// SPDX-License-Identifier: MIT
// The usage text, written out as the operator sees it.
#pragma once

namespace kvo::test {

// Holds fixed copies of three texts as string constants that tests can compare with printed
// output. Adjacent literals join into one string, so spaces, blank lines and the final newline are
// part of the value. The constants are plain character pointers: compare them through std::string,
// since == between two pointers compares addresses.
inline constexpr const char* USAGE_TEXT =
    "\n"
    "KvoEep.exe v1.11 - EEPROM file utility for KVO devices.\n"
    "\n"
    "  Usage: KvoEep -l|-s file_name [-d device_num] [-n byte_count] [-i] [-h|-?]\n"
    "\n"
    "  Options:\n"
    "     -l | -s        Load (-l) file to EEPROM -OR- Save (-s) EEPROM to file\n"
    "     file_name      Specifies the file to load or save\n"
    "     -d device_num  Specifies device number to select\n"
    "     -n byte_count  Number of extra bytes (after KVO portion) to save to file\n"
    "     -i             Ignore & continue if KVO chip reports EEPROM not present\n"
    "     -h or -?       This help screen\n"
    "\n"
    "  Exit codes (for DOS ERRORLEVEL):\n"
    "         0          EEPROM operation ok\n"
    "         1          Attempted to execute in non-DOS environment\n"
    "         2          Command-line error\n"
    "         3          Invalid device selection\n"
    "         4          Device open error\n"
    "         5          EEPROM operation failed\n"
    "         6          EEPROM chip not present\n";

// Starts with a newline and ends with two, which leaves a blank line after the last sentence.
inline constexpr const char* NOT_DOS_TEXT =
    "\n      ERROR:\n\n"
    "        This application is designed for execution in a\n"
    "        true DOS environment.  The current OS detected is\n"
    "        Windows NT/2000/XP.  This application will not\n"
    "        function properly in this environment.\n\n";

// Unlike the other two texts, this one has no leading newline; its first line starts at once.
inline constexpr const char* VERSION_TEXT =
    "kvoeep 1.11\n"
    "Copyright (C) 2026 The KvoEep developers.\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace kvo::test
