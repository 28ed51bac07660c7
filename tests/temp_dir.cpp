/*
 * Gives a test a directory of its own, made on construction and deleted with its contents on
 * destruction, and writes byte files that throw on failure.
 */
#include "tests/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quendal::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quendal-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so path_ can take the name only after the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With the error_code argument a failed removal is not thrown out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes reach the file here, so this one test catches a failed open, write or flush.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quendal::test
