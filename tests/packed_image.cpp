#include "tests/packed_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/run_tool.h"

namespace quendal::test {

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

PackedImage pack(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-o", name};
  all.insert(all.end(), args.begin(), args.end());
  const PackRun run = run_packer(all, dir.path());
  if (run.status != 0)
    throw std::runtime_error("quendal-pack refused " + name + " (status " +
                             std::to_string(run.status) + "):\n" + run.output);
  PackedImage image;
  image.name = name;
  image.prefix = dir / name;
  image.output = run.output;
  image.raw = read_file(image.path(".bin"));
  image.debug = read_elf(image.path(".debug.elf"));
  const uint32_t properties = image.raw[image.payload_offset()];
  image.lc = properties % 9;
  image.lp = properties % 45 / 9;
  return image;
}

PackedImage pack_kernel(const TempDir& dir, const std::vector<uint8_t>& kernel,
                        const std::vector<std::string>& args) {
  write_bytes(dir / "kernel.bin", kernel);
  std::vector<std::string> all = args;
  all.push_back("kernel.bin");
  PackedImage image = pack(dir, "image", all);
  image.kernel = kernel;
  return image;
}

PackedImage pack_payload(const TempDir& dir, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& args) {
  write_bytes(dir / "given.lzma", payload);
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--payload", "given.lzma"});
  return pack(dir, "image", all);
}

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict_size, uint64_t size) {
  std::vector<uint8_t> header = {properties};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return header;
}

}  // namespace quendal::test
