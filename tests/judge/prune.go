package main

// Pruning: apiextensions-apiserver's pkg/apiserver/schema/pruning PruneWithOptions. Every
// field the structural schema does not declare is removed; with strict field validation
// each removed field is reported as an unknown field, which refuses the request.
//
//   - x-kubernetes-preserve-unknown-fields keeps the node's undeclared fields (declared
//     ones below it are still pruned by their own schemas);
//   - apiVersion, kind and metadata are left alone at the root and in embedded resources
//     (metadata has its own step, objectmeta.go);
//   - an object value with no schema at all (an object with nothing declared, or the value
//     under `additionalProperties: true`) loses every field.

import (
	"sort"
	"strconv"
	"strings"
)

var metaFields = map[string]bool{"apiVersion": true, "kind": true, "metadata": true}

// unknownFields collects the paths of pruned fields as the server spells them:
// "spec.foo", "spec.list[2].bar".
type unknownFields struct {
	parent []string
	paths  []string
}

func (u *unknownFields) push(part string, index bool) int {
	if u == nil {
		return 0
	}
	n := len(u.parent)
	if index {
		u.parent = append(u.parent, "["+part+"]")
	} else {
		if n > 0 {
			u.parent = append(u.parent, ".")
		}
		u.parent = append(u.parent, part)
	}
	return n
}

func (u *unknownFields) pop(n int) {
	if u != nil {
		u.parent = u.parent[:n]
	}
}

func (u *unknownFields) record(field string) {
	if u == nil {
		return
	}
	if prefix := strings.Join(u.parent, ""); prefix != "" {
		field = prefix + "." + field
	}
	u.paths = append(u.paths, field)
}

// pruneWithOptions is PruneWithOptions: it returns the pruned fields' paths, sorted.
func pruneWithOptions(obj interface{}, s *structural, isResourceRoot bool) []string {
	u := &unknownFields{}
	prune(obj, s, isResourceRoot, u)
	sort.Strings(u.paths)
	return u.paths
}

func prune(x interface{}, s *structural, isResourceRoot bool, u *unknownFields) {
	if isResourceRoot {
		if s == nil {
			s = &structural{}
		}
		if !s.embeddedResource {
			clone := *s
			clone.embeddedResource = true
			s = &clone
		}
	}
	pruneNode(x, s, u)
}

func pruneNode(x interface{}, s *structural, u *unknownFields) {
	if s != nil && s.preserveUnknownFields {
		skipPrune(x, s, u)
		return
	}
	switch x := x.(type) {
	case map[string]interface{}:
		if s == nil {
			for k := range x {
				u.record(k)
				delete(x, k)
			}
			return
		}
		for k, v := range x {
			if !pruneKnownField(k, v, s, u) {
				u.record(k)
				delete(x, k)
			}
		}
	case []interface{}:
		for i, v := range x {
			n := u.push(strconv.Itoa(i), true)
			pruneNode(v, s.itemSchema(), u)
			u.pop(n)
		}
	}
}

// skipPrune walks a preserved node: undeclared fields stay, declared ones are pruned by
// their schemas.
func skipPrune(x interface{}, s *structural, u *unknownFields) {
	if s == nil {
		return
	}
	switch x := x.(type) {
	case map[string]interface{}:
		for k, v := range x {
			pruneKnownField(k, v, s, u)
		}
	case []interface{}:
		for i, v := range x {
			n := u.push(strconv.Itoa(i), true)
			skipPrune(v, s.items, u)
			u.pop(n)
		}
	}
}

// pruneKnownField prunes the value of field k of an object under s by the field's own
// schema and says whether s knows the field at all (meta fields of a resource count as
// known: they have their own steps).
func pruneKnownField(k string, v interface{}, s *structural, u *unknownFields) bool {
	if s.embeddedResource && metaFields[k] {
		return true
	}
	sub, known := s.property(k)
	if known {
		n := u.push(k, false)
		pruneNode(v, sub, u)
		u.pop(n)
	}
	return known
}
