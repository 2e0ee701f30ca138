// The entry point: the argument test, the two run-wide settings, the inputs in order,
// and the exit status. It is the only place that prints: the error that ends a run
// goes to standard error as its text and a line feed, and nothing is held back in a
// buffer, so that every line written before it stands before it in a combined log.
#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "cli/process.hpp"
#include "text/write_all.hpp"

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output must not end the run by signal: the write fails and the status stays.
  std::signal(SIGPIPE, SIG_IGN);
  // Whatever else writes through stdio writes at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  if (argc < 2) {
    // Without any command-line word there is no invocation name to show.
    std::string name = argc > 0 && argv[0] ? argv[0] : "crdforge";
    // A failed write is ignored: the exit status is fixed either way.
    crdforge::writeAll(STDOUT_FILENO, "Missing FILE parameter.\nUsage: " + name + " [FILE]\n");
    std::exit(1);
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  crdforge::Settings settings;
  if (std::string format = environmentValue("FILENAME_FORMAT"); !format.empty()) {
    settings.filenameFormat = std::move(format);
  }
  settings.denyRoot = !environmentValue("DENY_ROOT_ADDITIONAL_PROPERTIES").empty();

  for (int i = 1; i < argc; ++i) {
    crdforge::Result<void> result;
    try {
      result = crdforge::process(argv[i], settings);
    } catch (const std::exception& e) {
      // Only memory exhaustion and the like land here; the stream is already closed.
      result = crdforge::fail(e.what());
    }
    if (!result) {
      crdforge::writeAll(STDERR_FILENO, result.error().text + "\n");
      std::exit(1);
    }
  }
  std::exit(0);
}
