// The entry point: the argument test, the run-wide settings, the inputs in order,
// and the exit status. It is the only place that prints: the error that ends a run
// goes to standard error as its text and a line feed, and nothing is held back in a
// buffer, so that every line written before it stands before it in a combined log.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "cli/environment.hpp"
#include "cli/process.hpp"
#include "schema/schema_file.hpp"
#include "schema/strict_run.hpp"
#include "text/write_all.hpp"

namespace {

// The signals that end the run end it by their default action, after removing the
// temporary file of a schema being written (the output layer gives them that handler
// before it makes the first one), so that no stray file stays behind.
void installSignalHandlers() {
  // Past a file-size limit a write then fails with "file too large" instead of the
  // signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
}

// A standard descriptor that the process was started without would be taken by the
// next file or socket opened (libcurl's among them), and the announced lines or the
// error line would go into it. Each closed one is opened onto /dev/null first.
void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so the lowest free number is `fd` itself.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
}

// Each input, and each large document, frees buffers of some megabytes (token text,
// nodes, compact texts, layout pieces) just before the next one asks for as much again.
// By default the allocator hands the top of the heap back to the system as soon as 128
// KiB lie free there, so that the next buffer faults every page in afresh: a quarter of
// the page faults of the largest corpus file, half of those of the whole corpus in one
// run. Padding every extension of the heap by 16 MiB keeps that much free room mapped
// and already touched; room reserved that way and never written costs no memory.
void keepFreedHeapMemory() {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 16 << 20);
#endif
}

// An error as it reaches standard error: its text and a line feed, written together. A
// failed write is ignored: the exit status is fixed either way.
void printError(const std::string& text) { crdforge::writeAll(STDERR_FILENO, text + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  keepFreedHeapMemory();
  // A closed output must not end the run by signal: the write fails and the status stays.
  std::signal(SIGPIPE, SIG_IGN);
  installSignalHandlers();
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

  const crdforge::Settings settings = crdforge::schemaSettings(crdforge::processVariable);

  // Under STRICT_RUN a template that cannot be meant fails before any input is read.
  if (settings.strictRun) {
    if (auto r = crdforge::checkFilenameFormat(settings.filenameFormat); !r) {
      printError(r.error().text);
      std::exit(1);
    }
  }

  // Made before the first input and kept to the end, for its shared client.
  crdforge::InputOpener inputs(crdforge::inputSettings(crdforge::processVariable));
  crdforge::StrictRun strict;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    crdforge::Result<void> result;
    strict.problems.clear();
    try {
      result = crdforge::process(argv[i], inputs, settings, settings.strictRun ? &strict : nullptr);
    } catch (const std::exception& e) {
      // Only memory exhaustion and the like land here; the stream is already closed.
      result = crdforge::fail(e.what());
    }
    if (!settings.strictRun) {
      if (!result) {
        printError(result.error().text);
        std::exit(1);
      }
      continue;
    }
    // Every fault of the input, after its name, and then the next input.
    if (!result) strict.problems.push_back(std::move(result.error()));
    const std::string shown = crdforge::shownInput(argv[i]);
    for (const crdforge::Error& problem : strict.problems) {
      printError(shown + ": " + problem.text);
    }
    failed = failed || !strict.problems.empty();
  }
  std::exit(failed ? 1 : 0);
}
