// The reference side of bench/run: libyaml's bare event parse of each file named on the
// command line, streamed from the file the way crdforge reads its inputs. Every event is
// deleted at once and nothing is built, so this is the floor for any YAML reader.
//
//   usage: libyaml_parse FILE...
//
// Prints the document and event counts of each file; exits 1 at the first file that
// cannot be opened or parsed.
#include <yaml.h>

#include <cstdio>

namespace {

bool parseFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "libyaml_parse: cannot open %s\n", path);
    return false;
  }
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    std::fprintf(stderr, "libyaml_parse: cannot initialise a parser\n");
    std::fclose(file);
    return false;
  }
  yaml_parser_set_input_file(&parser, file);
  unsigned long documents = 0;
  unsigned long events = 0;
  bool ok = true;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      std::fprintf(stderr, "libyaml_parse: %s: line %lu: %s\n", path,
                   static_cast<unsigned long>(parser.problem_mark.line + 1),
                   parser.problem ? parser.problem : "unknown problem");
      ok = false;
      break;
    }
    bool end = event.type == YAML_STREAM_END_EVENT;
    if (event.type == YAML_DOCUMENT_START_EVENT) ++documents;
    ++events;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  std::fclose(file);
  if (ok) std::printf("%s: %lu documents, %lu events\n", path, documents, events);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (!parseFile(argv[i])) return 1;
  }
  return 0;
}
