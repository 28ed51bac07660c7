#include "tests/packed_image.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/run_tool.h"

namespace quendal::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quendal-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

PackRun run_packer(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  std::vector<std::string> argv = {QUENDAL_PACK};
  argv.insert(argv.end(), args.begin(), args.end());
  // The output file lives beside the directory, so the directory holds only what the
  // packer leaves there.
  const std::filesystem::path log = directory.string() + ".out";
  PackRun run;
  run.status = pack::run_tool(argv, directory.string(), log.string());
  std::ifstream file(log, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  return run;
}

namespace {

PackedImage pack(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", "image"});
  const PackRun run = run_packer(args, dir.path());
  if (run.status != 0)
    throw std::runtime_error("quendal-pack refused (status " + std::to_string(run.status) +
                             "):\n" + run.output);
  PackedImage image;
  image.prefix = dir / "image";
  image.debug = read_elf(image.path(".debug.elf"));
  image.output = run.output;
  return image;
}

}  // namespace

PackedImage pack_kernel(const TempDir& dir, const std::vector<uint8_t>& kernel,
                        const std::vector<std::string>& args) {
  write_bytes(dir / "kernel.bin", kernel);
  std::vector<std::string> all = args;
  all.push_back("kernel.bin");
  return pack(dir, all);
}

PackedImage pack_default(const TempDir& dir, const std::vector<std::string>& args) {
  return pack(dir, args);
}

PackedImage pack_payload(const TempDir& dir, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& args) {
  write_bytes(dir / "given.lzma", payload);
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--payload", "given.lzma"});
  return pack(dir, all);
}

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict_size, uint64_t size) {
  std::vector<uint8_t> header = {properties};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return header;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quendal::test
