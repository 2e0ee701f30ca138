package main

// The structural schema: the part of the schema that pruning, null pruning, defaulting and
// the ObjectMeta steps follow (apiextensions-apiserver's pkg/apiserver/schema Structural
// and NewStructural). Only the node's own properties, additionalProperties and items are
// followed; whatever sits under allOf/anyOf/oneOf/not is value validation only, so those
// steps never look into it.

import "fmt"

type structural struct {
	properties map[string]*structural
	// additionalProperties: nil when the schema has none; a non-nil value with a nil
	// schema for `additionalProperties: true` or `false`.
	additionalProperties *structuralOrBool
	items                *structural
	nullable             bool
	// defaultValue is nil when the node has no default (a `default: null` is none).
	defaultValue          interface{}
	preserveUnknownFields bool
	embeddedResource      bool
	// listType is x-kubernetes-list-type ("" when unset); listMapKeys the keys of a "map".
	listType    string
	listMapKeys []string
}

type structuralOrBool struct {
	allows bool
	schema *structural
}

// newStructural is NewStructural: it refuses what a structural schema cannot hold and
// drops everything that is value validation only.
func newStructural(in *schemaProps) (*structural, error) {
	if in == nil {
		return nil, nil
	}
	s := &structural{
		nullable:              in.Nullable,
		defaultValue:          in.Default,
		preserveUnknownFields: in.XPreserveUnknownFields != nil && *in.XPreserveUnknownFields,
		embeddedResource:      in.XEmbeddedResource,
		listMapKeys:           in.XListMapKeys,
	}
	if in.XListType != nil {
		s.listType = *in.XListType
	}
	if in.Items != nil {
		if len(in.Items.Schemas) > 0 {
			return nil, fmt.Errorf("items must be one schema, not a list")
		}
		items, err := newStructural(in.Items.Schema)
		if err != nil {
			return nil, err
		}
		s.items = items
	}
	if in.Properties != nil {
		s.properties = make(map[string]*structural, len(in.Properties))
		for k := range in.Properties {
			v := in.Properties[k]
			p, err := newStructural(&v)
			if err != nil {
				return nil, err
			}
			s.properties[k] = p
		}
	}
	if in.AdditionalProperties != nil {
		s.additionalProperties = &structuralOrBool{allows: in.AdditionalProperties.Allows}
		if in.AdditionalProperties.Schema != nil {
			a, err := newStructural(in.AdditionalProperties.Schema)
			if err != nil {
				return nil, err
			}
			s.additionalProperties.schema = a
		}
	}
	return s, nil
}

// property is the schema a field of an object value falls under: its own property, else
// additionalProperties (whose schema may be nil), else none.
func (s *structural) property(name string) (sub *structural, known bool) {
	if s == nil {
		return nil, false
	}
	if p, ok := s.properties[name]; ok {
		return p, true
	}
	if s.additionalProperties != nil {
		return s.additionalProperties.schema, true
	}
	return nil, false
}

func (s *structural) itemSchema() *structural {
	if s == nil {
		return nil
	}
	return s.items
}

// pruneDefaults is defaulting.PruneDefaults: every default is pruned by its own node's
// schema when the definition is loaded, so a default never brings in an unknown field.
func pruneDefaults(s *structural) {
	if s == nil {
		return
	}
	if s.defaultValue != nil {
		s.defaultValue = deepCopyJSON(s.defaultValue)
		prune(s.defaultValue, s, s.embeddedResource, nil)
	}
	for _, p := range s.properties {
		pruneDefaults(p)
	}
	if s.additionalProperties != nil {
		pruneDefaults(s.additionalProperties.schema)
	}
	pruneDefaults(s.items)
}

func deepCopyJSON(x interface{}) interface{} {
	switch x := x.(type) {
	case map[string]interface{}:
		out := make(map[string]interface{}, len(x))
		for k, v := range x {
			out[k] = deepCopyJSON(v)
		}
		return out
	case []interface{}:
		out := make([]interface{}, len(x))
		for i, v := range x {
			out[i] = deepCopyJSON(v)
		}
		return out
	default:
		return x
	}
}
