// Runs a fuzz target once on each file of the seed folders (or files) named on the command
// line, as libFuzzer runs its seeds before it fuzzes, but built with the normal compiler and
// run as an ordinary test: a change that breaks a target's invariants fails the suite.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
// Only some targets have one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    } else {
      seeds.push_back(path);
    }
  }
  // A folder that was moved or emptied must not pass for a clean run.
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seeds given\n", argv[0]);
    return 2;
  }
  std::sort(seeds.begin(), seeds.end());
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", seed.c_str());
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Named before it runs: a target that aborts leaves its seed as the last line.
    std::printf("%s\n", seed.filename().c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu seeds, every one clean\n", seeds.size());
  return 0;
}
