package main

// Null pruning and defaulting: apiextensions-apiserver's pkg/apiserver/schema/defaulting
// PruneNonNullableNullsWithoutDefaults (run while decoding, right after pruning) and
// Default (run by the decoder's defaulter, before the strategy validates). Both follow
// only the structural schema's properties, additionalProperties and items.

func nonNullableNullWithoutDefault(x interface{}, s *structural) bool {
	return x == nil && s != nil && !s.nullable && s.defaultValue == nil
}

// pruneNonNullableNullsWithoutDefaults removes a null the field may not hold and that
// no default will replace; afterwards `required` sees the field as missing.
func pruneNonNullableNullsWithoutDefaults(x interface{}, s *structural) {
	switch x := x.(type) {
	case map[string]interface{}:
		for k, v := range x {
			sub, _ := s.property(k)
			if nonNullableNullWithoutDefault(v, sub) {
				delete(x, k)
			} else {
				pruneNonNullableNullsWithoutDefaults(v, sub)
			}
		}
	case []interface{}:
		items := s.itemSchema()
		for _, v := range x {
			pruneNonNullableNullsWithoutDefaults(v, items)
		}
	}
}

func nonNullableNull(x interface{}, s *structural) bool {
	return x == nil && s != nil && !s.nullable
}

// applyDefaults is Default: a missing field, or a null in a field that may not hold
// null, gets a copy of its default; then the walk goes on into the (defaulted) values.
func applyDefaults(x interface{}, s *structural) {
	if s == nil {
		return
	}
	switch x := x.(type) {
	case map[string]interface{}:
		for k, p := range s.properties {
			if p.defaultValue == nil {
				continue
			}
			if v, found := x[k]; !found || nonNullableNull(v, p) {
				x[k] = deepCopyJSON(p.defaultValue)
			}
		}
		for k := range x {
			if p, found := s.properties[k]; found {
				applyDefaults(x[k], p)
			} else if s.additionalProperties != nil {
				a := s.additionalProperties.schema
				if nonNullableNull(x[k], a) {
					x[k] = deepCopyJSON(a.defaultValue)
				}
				applyDefaults(x[k], a)
			}
		}
	case []interface{}:
		for i := range x {
			if nonNullableNull(x[i], s.items) {
				x[i] = deepCopyJSON(s.items.defaultValue)
			}
			applyDefaults(x[i], s.items)
		}
	}
}
