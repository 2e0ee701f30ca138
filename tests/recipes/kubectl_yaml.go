// kubectl_yaml FILE: the documents of a manifest file as kubectl reads them, one line
// each: {"json": VALUE} or {"error": TEXT}; empty documents are left out. The split is
// apimachinery's YAMLReader (a line starting with "---", followed by nothing but spaces
// or a comment), the conversion sigs.k8s.io/yaml's YAMLToJSON over go-yaml v2, as in
// kubectl's resource builder. The recipes' tests hold examples/ci/to_json.py to it.
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"os"

	"sigs.k8s.io/yaml"
)

func main() {
	data, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	out := json.NewEncoder(os.Stdout)
	var piece bytes.Buffer
	emit := func() {
		defer piece.Reset()
		if piece.Len() == 0 {
			return
		}
		converted, err := yaml.YAMLToJSON(piece.Bytes())
		if err != nil {
			out.Encode(map[string]string{"error": err.Error()})
			return
		}
		if t := bytes.TrimSpace(converted); len(t) == 0 || bytes.Equal(t, []byte("null")) {
			return
		}
		out.Encode(map[string]json.RawMessage{"json": converted})
	}
	for _, line := range bytes.SplitAfter(data, []byte("\n")) {
		if bytes.HasPrefix(line, []byte("---")) {
			rest := bytes.TrimSpace(line[3:])
			if len(rest) > 0 && rest[0] != '#' {
				out.Encode(map[string]string{"error": "invalid YAML document separator"})
				return
			}
			emit()
			continue
		}
		piece.Write(line)
	}
	emit()
}
