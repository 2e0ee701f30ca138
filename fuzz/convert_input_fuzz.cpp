// A whole input through the per-input work: reading, collection, both rewrites, file
// naming and writing. The first byte picks the file-name template and the root flag,
// the rest is the YAML stream. Files go to a scratch directory that is emptied after
// every input; afterwards it must hold nothing but finished schema files, so a
// temporary file left behind is a finding too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "bytes_stream.hpp"
#include "schema/convert_input.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFormats[] = {"{kind}_{version}", "{group}/{kind}-{version}",
                                         "{fullgroup}.{KIND}.{version}", "all"};

fs::path& scratch() {
  static fs::path dir;
  return dir;
}

void removeScratch() {
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
}

// Moves into a fresh directory of its own, once per process.
void enterScratch() {
  if (!scratch().empty()) return;
  std::string pattern = (fs::temp_directory_path() / "convert-input-fuzz.XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  scratch() = pattern;
  fs::current_path(scratch());
  std::atexit(removeScratch);
}

void checkAndEmptyScratch() {
  for (const fs::directory_entry& e : fs::directory_iterator(scratch())) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !name.ends_with(".json")) std::abort();
    fs::remove(e.path());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  enterScratch();
  crdforge::Settings settings;
  settings.filenameFormat = kFormats[data[0] % 4];
  settings.denyRoot = (data[0] & 4) != 0;
  crdforge::fuzz::BytesStream stream(data + 1, size - 1);
  // The announced lines are of no interest here.
  int savedOut = dup(STDOUT_FILENO);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devNull, STDOUT_FILENO);
  (void)crdforge::convertInput(stream, settings);
  dup2(savedOut, STDOUT_FILENO);
  close(devNull);
  close(savedOut);
  checkAndEmptyScratch();
  return 0;
}
