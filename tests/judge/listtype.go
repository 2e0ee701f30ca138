package main

// The uniqueness of lists of x-kubernetes-list-type "set" and "map" (apiextensions-
// apiserver's pkg/apiserver/schema/listtype ValidateListSetsAndMaps, run by the custom
// resource strategy's Validate beside the schema): a set may not hold an item twice, a
// map may not hold two items with the same key fields. Only the structural schema is
// followed. Items compare as the decoder left them: a scalar by its Go value (so the
// int64 1 and the float64 1.0 differ), an object or a list by its JSON text (objects with
// sorted keys).

import (
	"encoding/json"
	"fmt"
)

func validateListTypes(path string, x interface{}, s *structural) []string {
	if s == nil {
		return nil
	}
	var errs []string
	switch x := x.(type) {
	case map[string]interface{}:
		for k, v := range x {
			if p, ok := s.properties[k]; ok {
				errs = append(errs, validateListTypes(path+"."+k, v, p)...)
			} else if s.additionalProperties != nil && s.additionalProperties.schema != nil {
				errs = append(errs, validateListTypes(path+"["+k+"]", v, s.additionalProperties.schema)...)
			}
		}
	case []interface{}:
		switch s.listType {
		case "set":
			for _, i := range repeatedItems(x) {
				errs = append(errs, fmt.Sprintf("%s[%d]: Duplicate value: %v", path, i, x[i]))
			}
		case "map":
			errs = append(errs, validateListMap(path, x, s.listMapKeys)...)
		}
		for i, v := range x {
			errs = append(errs, validateListTypes(fmt.Sprintf("%s[%d]", path, i), v, s.items)...)
		}
	}
	return errs
}

// repeatedItems is the index of the second appearance of every item seen before.
func repeatedItems(items []interface{}) []int {
	seen := map[interface{}]int{}
	var again []int
	for i, x := range items {
		var key interface{} = x
		switch x.(type) {
		case map[string]interface{}, []interface{}:
			text, _ := json.Marshal(x)
			key = compound(text)
		}
		seen[key]++
		if seen[key] == 2 {
			again = append(again, i)
		}
	}
	return again
}

// compound keeps an object's or list's JSON text apart from a string of the same text.
type compound string

// missingKey stands for a key field an item does not have (or a null item).
type missingKey struct{}

func validateListMap(path string, items []interface{}, keys []string) []string {
	for i, x := range items {
		if _, ok := x.(map[string]interface{}); x != nil && !ok {
			return []string{fmt.Sprintf("%s[%d]: Invalid value: must be an object for an array of list-type map", path, i)}
		}
	}
	tuples := make([]interface{}, len(items))
	for i, x := range items {
		item, _ := x.(map[string]interface{})
		if len(keys) == 1 {
			v, found := item[keys[0]]
			if !found {
				tuples[i] = missingKey{}
			} else {
				tuples[i] = v
			}
			continue
		}
		tuple := map[string]interface{}{}
		for _, k := range keys {
			if v, found := item[k]; found {
				tuple[k] = v
			}
		}
		tuples[i] = tuple
	}
	var errs []string
	for _, i := range repeatedItems(tuples) {
		errs = append(errs, fmt.Sprintf("%s[%d]: Duplicate value: %v", path, i, tuples[i]))
	}
	return errs
}
