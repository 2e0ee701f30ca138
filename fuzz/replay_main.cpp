// Replays fuzz inputs without libFuzzer: every argument is a file whose bytes are
// handed to the target once, or a directory whose files are, in name order. Lets any
// compiler rerun a crasher found by clang, and lets CTest replay the kept findings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::cout << file.string() << ": ok\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    fs::path arg = argv[i];
    if (!fs::exists(arg)) {
      std::cerr << arg.string() << ": no such file or directory\n";
      return 1;
    }
    if (!fs::is_directory(arg)) {
      replay(arg);
      continue;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(arg)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) replay(f);
  }
  return 0;
}
