/* The start-up and throughput floor of bench/run: a trivial C program that reads each
 * file named on its command line to the end and counts its lines (memchr over 64 KiB
 * reads). A crdforge run is measured against it, so what it costs beyond this is the
 * price of the tool itself, not of starting a process or reading bytes. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char buffer[1 << 16];
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      fprintf(stderr, "read_file: cannot open %s\n", argv[i]);
      return 1;
    }
    unsigned long bytes = 0, lines = 0;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      bytes += (unsigned long)n;
      for (const char* p = buffer; (p = memchr(p, '\n', (size_t)(buffer + n - p))) != NULL; ++p) {
        ++lines;
      }
    }
    close(fd);
    if (n < 0) {
      fprintf(stderr, "read_file: cannot read %s\n", argv[i]);
      return 1;
    }
    printf("%s: %lu bytes, %lu lines\n", argv[i], bytes, lines);
  }
  return 0;
}
