/*
 * Runs the packer as a child process and loads the image it leaves, so that tests can inspect it.
 * Kernels and ready-made payloads are first written into the temporary directory and then share
 * one packing path, which throws when the packer fails. Another path links a payload directly,
 * without the packer.
 */
#include "tests/packed_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "loader/lzma_format.h"

#include "tools/link_image.h"
#include "tools/link_script.h"
#include "tools/run_tool.h"

namespace quendal::test {

// A failing status is returned, not thrown, so that tests can examine refusals together with the
// output.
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

// The argument pointers are built before fork, so the child makes only plain system calls. It
// leaves through _exit, which skips the parent's exit handlers and buffered output; 127 means that
// setup or execv failed. The caller gets fork's result, -1 on failure, and has to wait for the
// child.
pid_t spawn_packer(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  std::vector<std::string> argv = {QUENDAL_PACK};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(directory.c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0)
      _exit(127);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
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
  // The payload's first byte packs all three properties: 93 is (2 * 5 + 0) * 9 + 3, so lc 3, lp 0
  // and pb 2.
  const uint32_t properties = image.raw[image.payload_offset()];
  image.lc = lzma::split_properties(properties).lc;
  image.lp = lzma::split_properties(properties).lp;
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

// Leaves the image's kernel unset, since only the compressed form is given.
PackedImage pack_payload(const TempDir& dir, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& args) {
  write_bytes(dir / "given.lzma", payload);
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--payload", "given.lzma"});
  return pack(dir, "image", all);
}

// Only prefix and debug are filled in. It works once per directory, because create_symlink throws
// if the link exists.
PackedImage link_unchecked(const TempDir& dir, const std::vector<uint8_t>& payload) {
  const std::filesystem::path work = dir / "unchecked";
  std::filesystem::create_directory(work);
  write_bytes(work / "payload.lzma", payload);
  const std::string script = pack::linker_script();
  write_bytes(work / "image.ld", {script.begin(), script.end()});
  std::filesystem::create_symlink(QUENDAL_FIRMWARE_OBJECT, work / pack::firmware_input);
  pack::link_image(QUENDAL_CROSS_PREFIX, work.string(), QUENDAL_FIRMWARE_OBJECT);
  PackedImage image;
  image.prefix = work / "image";
  image.debug = read_elf(image.path(".debug.elf"));
  return image;
}

// Empty input leaves just the marker in the stream, and the header is then replaced, so its size
// need not match. The marker is coded at position 0 without literals, so it reads the same under
// any lc, lp and pb.
std::vector<uint8_t> end_marker_payload(uint8_t properties, uint64_t size) {
  Lzma1Settings settings;
  settings.end_marker = true;
  std::vector<uint8_t> payload = lzma1_payload({}, settings);
  const std::vector<uint8_t> header = lzma_header(properties, settings.dict_size, size);
  std::copy(header.begin(), header.end(), payload.begin());
  return payload;
}

}  // namespace quendal::test
