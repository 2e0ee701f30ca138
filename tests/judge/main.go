// Command k8s-judge gives the API server's verdict on creating custom resources:
//
//	k8s-judge < requests.jsonl > verdicts.jsonl
//
// Each input line is {"crd": FILE, "version": NAME, "object": RESOURCE}, FILE holding one
// CustomResourceDefinition as JSON (read once per path). Each output line answers the
// input line of the same number: {"valid": true, "errors": [], "object": OBJECT} (the
// object as the server validated it, which its validation rules see), {"valid": false,
// "errors": [...]}, or {"error": WHY} when the line cannot be judged at all.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"os"
)

type request struct {
	CRD     string          `json:"crd"`
	Version string          `json:"version"`
	Object  json.RawMessage `json:"object"`
}

type verdict struct {
	Valid  bool                   `json:"valid"`
	Errors []string               `json:"errors"`
	Object map[string]interface{} `json:"object,omitempty"`
}

type failure struct {
	Error string `json:"error"`
}

type judge struct {
	crds map[string]*crdInfo
	// failed remembers definitions that could not be read, so each is tried once.
	failed map[string]error
}

func (j *judge) answer(line []byte) (out interface{}) {
	defer func() {
		if r := recover(); r != nil {
			out = failure{fmt.Sprintf("the judge failed: %v", r)}
		}
	}()
	var req request
	if len(bytes.TrimSpace(line)) == 0 {
		return failure{"empty request line"}
	}
	if err := json.Unmarshal(line, &req); err != nil {
		return failure{"bad request line: " + err.Error()}
	}
	info, ok := j.crds[req.CRD]
	if !ok {
		if err, seen := j.failed[req.CRD]; seen {
			return failure{err.Error()}
		}
		var err error
		if info, err = loadCRD(req.CRD); err != nil {
			j.failed[req.CRD] = err
			return failure{err.Error()}
		}
		j.crds[req.CRD] = info
	}
	sv, ok := info.versions[req.Version]
	if !ok {
		return failure{fmt.Sprintf("%s has no version %q", req.CRD, req.Version)}
	}
	if req.Object == nil {
		return failure{"the request line has no object"}
	}
	errs, obj := judgeCreate(sv, req.Object)
	if len(errs) > 0 {
		return verdict{Valid: false, Errors: errs}
	}
	return verdict{Valid: true, Errors: []string{}, Object: obj}
}

func main() {
	j := &judge{crds: map[string]*crdInfo{}, failed: map[string]error{}}
	in := bufio.NewReaderSize(os.Stdin, 1<<20)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	enc := json.NewEncoder(out)
	enc.SetEscapeHTML(false)
	for {
		line, err := in.ReadBytes('\n')
		if len(line) > 0 {
			if encErr := enc.Encode(j.answer(line)); encErr != nil {
				fmt.Fprintln(os.Stderr, "k8s-judge:", encErr)
				os.Exit(1)
			}
		}
		if err == io.EOF {
			return
		}
		if err != nil {
			fmt.Fprintln(os.Stderr, "k8s-judge:", err)
			os.Exit(1)
		}
	}
}
