/* A second YAML reference for bench/run: libfyaml's event parse of each file named on the
 * command line, every event freed at once, nothing built.
 *
 *   usage: libfyaml_parse FILE...
 *
 * Exits 1 at the first file that cannot be opened or parsed. */
#include <libfyaml.h>
#include <stdio.h>

static int parse_file(const char* path) {
  struct fy_parse_cfg cfg = {.flags = FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_1};
  struct fy_parser* parser = fy_parser_create(&cfg);
  if (parser == NULL || fy_parser_set_input_file(parser, path) != 0) {
    fprintf(stderr, "libfyaml_parse: cannot open %s\n", path);
    if (parser != NULL) fy_parser_destroy(parser);
    return 0;
  }
  unsigned long events = 0;
  struct fy_event* event;
  while ((event = fy_parser_parse(parser)) != NULL) {
    ++events;
    fy_parser_event_free(parser, event);
  }
  int ok = !fy_parser_get_stream_error(parser);
  if (!ok) fprintf(stderr, "libfyaml_parse: %s: parse error\n", path);
  fy_parser_destroy(parser);
  if (ok) printf("%s: %lu events\n", path, events);
  return ok;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!parse_file(argv[i])) return 1;
  }
  return 0;
}
