package main

// Reading one CustomResourceDefinition (apiextensions.k8s.io/v1 or v1beta1) into what the
// server keeps per version once the definition is established: the converted validation
// schema, the structural schema, the scope, the subresources and whether unknown fields
// are kept.

import (
	"fmt"
	"os"

	"k8s.io/kube-openapi/pkg/validation/spec"
	"k8s.io/kube-openapi/pkg/validation/validate"
	kjson "sigs.k8s.io/json"
)

// schemaProps is JSONSchemaProps as the definition's JSON spells it. Default, enum and
// example values are decoded as the server decodes JSON values (integers that fit an
// int64 as int64, every other number as float64).
type schemaProps struct {
	ID                     string                 `json:"id,omitempty"`
	Schema                 string                 `json:"$schema,omitempty"`
	Ref                    *string                `json:"$ref,omitempty"`
	Description            string                 `json:"description,omitempty"`
	Type                   string                 `json:"type,omitempty"`
	Format                 string                 `json:"format,omitempty"`
	Title                  string                 `json:"title,omitempty"`
	Default                interface{}            `json:"default,omitempty"`
	Maximum                *float64               `json:"maximum,omitempty"`
	ExclusiveMaximum       bool                   `json:"exclusiveMaximum,omitempty"`
	Minimum                *float64               `json:"minimum,omitempty"`
	ExclusiveMinimum       bool                   `json:"exclusiveMinimum,omitempty"`
	MaxLength              *int64                 `json:"maxLength,omitempty"`
	MinLength              *int64                 `json:"minLength,omitempty"`
	Pattern                string                 `json:"pattern,omitempty"`
	MaxItems               *int64                 `json:"maxItems,omitempty"`
	MinItems               *int64                 `json:"minItems,omitempty"`
	UniqueItems            bool                   `json:"uniqueItems,omitempty"`
	MultipleOf             *float64               `json:"multipleOf,omitempty"`
	Enum                   []interface{}          `json:"enum,omitempty"`
	MaxProperties          *int64                 `json:"maxProperties,omitempty"`
	MinProperties          *int64                 `json:"minProperties,omitempty"`
	Required               []string               `json:"required,omitempty"`
	Items                  *schemaPropsOrArray    `json:"items,omitempty"`
	AllOf                  []schemaProps          `json:"allOf,omitempty"`
	OneOf                  []schemaProps          `json:"oneOf,omitempty"`
	AnyOf                  []schemaProps          `json:"anyOf,omitempty"`
	Not                    *schemaProps           `json:"not,omitempty"`
	Properties             map[string]schemaProps `json:"properties,omitempty"`
	AdditionalProperties   *schemaPropsOrBool     `json:"additionalProperties,omitempty"`
	PatternProperties      map[string]schemaProps `json:"patternProperties,omitempty"`
	AdditionalItems        *schemaPropsOrBool     `json:"additionalItems,omitempty"`
	Definitions            map[string]schemaProps `json:"definitions,omitempty"`
	Example                interface{}            `json:"example,omitempty"`
	Nullable               bool                   `json:"nullable,omitempty"`
	XPreserveUnknownFields *bool                  `json:"x-kubernetes-preserve-unknown-fields,omitempty"`
	XEmbeddedResource      bool                   `json:"x-kubernetes-embedded-resource,omitempty"`
	XIntOrString           bool                   `json:"x-kubernetes-int-or-string,omitempty"`
	XListType              *string                `json:"x-kubernetes-list-type,omitempty"`
	XListMapKeys           []string               `json:"x-kubernetes-list-map-keys,omitempty"`
}

// schemaPropsOrArray is `items`: one schema, or (never structural) a list of them.
type schemaPropsOrArray struct {
	Schema  *schemaProps
	Schemas []schemaProps
}

func (s *schemaPropsOrArray) UnmarshalJSON(data []byte) error {
	if len(data) > 0 && data[0] == '[' {
		return kjson.UnmarshalCaseSensitivePreserveInts(data, &s.Schemas)
	}
	s.Schema = &schemaProps{}
	return kjson.UnmarshalCaseSensitivePreserveInts(data, s.Schema)
}

// schemaPropsOrBool is `additionalProperties` / `additionalItems`: a schema, or a bool.
type schemaPropsOrBool struct {
	Allows bool
	Schema *schemaProps
}

func (s *schemaPropsOrBool) UnmarshalJSON(data []byte) error {
	if len(data) > 0 && (data[0] == 't' || data[0] == 'f') {
		return kjson.UnmarshalCaseSensitivePreserveInts(data, &s.Allows)
	}
	s.Allows = true
	s.Schema = &schemaProps{}
	return kjson.UnmarshalCaseSensitivePreserveInts(data, s.Schema)
}

type validationSpec struct {
	OpenAPIV3Schema *schemaProps `json:"openAPIV3Schema"`
}

type scaleSpec struct {
	SpecReplicasPath   string  `json:"specReplicasPath"`
	StatusReplicasPath string  `json:"statusReplicasPath"`
	LabelSelectorPath  *string `json:"labelSelectorPath"`
}

type subresourcesSpec struct {
	Status *struct{}  `json:"status"`
	Scale  *scaleSpec `json:"scale"`
}

type crdVersion struct {
	Name         string            `json:"name"`
	Schema       *validationSpec   `json:"schema"`
	Subresources *subresourcesSpec `json:"subresources"`
}

type crdDocument struct {
	APIVersion string `json:"apiVersion"`
	Kind       string `json:"kind"`
	Spec       struct {
		Group string `json:"group"`
		Names struct {
			Kind string `json:"kind"`
		} `json:"names"`
		Scope                 string            `json:"scope"`
		Version               string            `json:"version"`
		Versions              []crdVersion      `json:"versions"`
		Validation            *validationSpec   `json:"validation"`
		Subresources          *subresourcesSpec `json:"subresources"`
		PreserveUnknownFields *bool             `json:"preserveUnknownFields"`
	} `json:"spec"`
}

// servedVersion is what judging a create of one version needs.
type servedVersion struct {
	group, version, kind string
	namespaced           bool
	// preserveUnknownFields: nothing is pruned (v1beta1 definitions by default).
	preserveUnknownFields bool
	hasStatus             bool
	scale                 *scaleSpec
	// validator input: the converted schema; nil when the version has none.
	openapi *spec.Schema
	// structural is nil when the version has no schema, or (with preserveUnknownFields)
	// when the schema is not structural.
	structural *structural
	// schemaValidator is built from openapi on first use.
	schemaValidator *validate.SchemaValidator
}

type crdInfo struct {
	versions map[string]*servedVersion
}

func loadCRD(path string) (*crdInfo, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var doc crdDocument
	if err := kjson.UnmarshalCaseSensitivePreserveInts(data, &doc); err != nil {
		return nil, fmt.Errorf("%s: %v", path, err)
	}
	if doc.Kind != "CustomResourceDefinition" {
		return nil, fmt.Errorf("%s: kind is %q, not CustomResourceDefinition", path, doc.Kind)
	}
	var preserve bool
	switch doc.APIVersion {
	case "apiextensions.k8s.io/v1":
		// v1 has the field as a plain bool, false unless set.
		preserve = doc.Spec.PreserveUnknownFields != nil && *doc.Spec.PreserveUnknownFields
	case "apiextensions.k8s.io/v1beta1":
		// v1beta1 defaults spec.preserveUnknownFields to true.
		preserve = doc.Spec.PreserveUnknownFields == nil || *doc.Spec.PreserveUnknownFields
	default:
		return nil, fmt.Errorf("%s: apiVersion %q is not a CustomResourceDefinition version", path, doc.APIVersion)
	}
	versions := doc.Spec.Versions
	if len(versions) == 0 && doc.Spec.Version != "" {
		versions = []crdVersion{{Name: doc.Spec.Version}}
	}
	info := &crdInfo{versions: map[string]*servedVersion{}}
	for _, v := range versions {
		sv := &servedVersion{
			group:                 doc.Spec.Group,
			version:               v.Name,
			kind:                  doc.Spec.Names.Kind,
			namespaced:            doc.Spec.Scope != "Cluster",
			preserveUnknownFields: preserve,
		}
		// v1beta1 keeps one top-level schema and subresources unless a version has its own.
		props := (*schemaProps)(nil)
		if v.Schema != nil {
			props = v.Schema.OpenAPIV3Schema
		} else if doc.Spec.Validation != nil {
			props = doc.Spec.Validation.OpenAPIV3Schema
		}
		sub := v.Subresources
		if sub == nil {
			sub = doc.Spec.Subresources
		}
		if sub != nil {
			sv.hasStatus = sub.Status != nil
			sv.scale = sub.Scale
		}
		if props != nil {
			sv.openapi = &spec.Schema{}
			if err := convertSchema(props, sv.openapi); err != nil {
				return nil, fmt.Errorf("%s: version %s: %v", path, v.Name, err)
			}
			s, err := newStructural(props)
			if err != nil && !preserve {
				return nil, fmt.Errorf("%s: version %s: schema is not structural: %v", path, v.Name, err)
			}
			if err == nil && !preserve {
				pruneDefaults(s)
			}
			if err == nil {
				sv.structural = s
			}
		}
		info.versions[v.Name] = sv
	}
	return info, nil
}
