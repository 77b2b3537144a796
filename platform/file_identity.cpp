// SPDX-License-Identifier: MIT
// Whether two paths name one file, and whether a path lies in a folder.
#include "file_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace kvo::platform {
namespace {

std::filesystem::path place_of(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return place_of(a) == place_of(b);
}

bool within_folder(const std::string& path, const std::string& folder) {
  const std::filesystem::path inner = place_of(path);
  std::filesystem::path outer = place_of(folder);
  if (!outer.has_filename()) outer = outer.parent_path();  // "dir/" names "dir"
  const auto [stop, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)rest;
  return stop == outer.end();
}

}  // namespace kvo::platform
