// The fastest reference of bench/run: simdjson's DOM parse of the JSON rendering of an
// input (one JSON document per YAML document, a line each, made by make_inputs.py). It
// shows what reading the same data costs when the text format is built for speed.
//
//   usage: simdjson_parse FILE.jsonl...
#include <simdjson.h>

#include <cstdio>

int main(int argc, char** argv) {
  simdjson::dom::parser parser;
  for (int i = 1; i < argc; ++i) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(argv[i]).get(text)) {
      std::fprintf(stderr, "simdjson_parse: cannot read %s\n", argv[i]);
      return 1;
    }
    unsigned long documents = 0;
    simdjson::dom::document_stream stream;
    if (parser.parse_many(text, 1 << 26).get(stream)) {
      std::fprintf(stderr, "simdjson_parse: %s: cannot parse\n", argv[i]);
      return 1;
    }
    for (auto document : stream) {
      if (document.error()) {
        std::fprintf(stderr, "simdjson_parse: %s: %s\n", argv[i],
                     simdjson::error_message(document.error()));
        return 1;
      }
      ++documents;
    }
    std::printf("%s: %lu documents\n", argv[i], documents);
  }
  return 0;
}
