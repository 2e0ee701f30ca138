package main

// The validator's schema: apiextensions-apiserver's ConvertJSONSchemaPropsWithPostProcess
// (pkg/apiserver/validation) with StripUnsupportedFormatsPostProcess, which
// NewSchemaValidator runs on every node before handing the result to kube-openapi's
// validate.NewSchemaValidator.

import (
	"strings"

	"k8s.io/kube-openapi/pkg/validation/spec"
)

// supportedFormats is the server's list of formats it checks (pkg/apiserver/validation's
// supportedFormats, the set every Kubernetes version supports). A format is looked up
// with its dashes removed, as go-openapi names formats, so "date-time" is "datetime".
// Every other format is removed from the node before validation: the validator never
// sees it.
var supportedFormats = map[string]bool{
	"bsonobjectid": true, "uri": true, "email": true, "hostname": true, "ipv4": true,
	"ipv6": true, "cidr": true, "mac": true, "uuid": true, "uuid3": true, "uuid4": true,
	"uuid5": true, "isbn": true, "isbn10": true, "isbn13": true, "creditcard": true,
	"ssn": true, "hexcolor": true, "rgbcolor": true, "byte": true, "password": true,
	"date": true, "duration": true, "datetime": true,
}

// stripUnsupportedFormat is StripUnsupportedFormatsPostProcess.
func stripUnsupportedFormat(s *spec.Schema) {
	if s.Format == "" {
		return
	}
	if !supportedFormats[strings.ReplaceAll(s.Format, "-", "")] {
		s.Format = ""
	}
}

// convertSchema is ConvertJSONSchemaPropsWithPostProcess: the same fields, the same
// treatment of x-kubernetes-int-or-string (the node's type becomes integer-or-string)
// and nullable, then the format post-process on the node.
func convertSchema(in *schemaProps, out *spec.Schema) error {
	if in == nil {
		return nil
	}
	out.ID = in.ID
	out.Schema = spec.SchemaURL(in.Schema)
	out.Description = in.Description
	if in.Type != "" {
		out.Type = spec.StringOrArray([]string{in.Type})
	}
	if in.XIntOrString {
		out.AddExtension("x-kubernetes-int-or-string", true)
		out.Type = spec.StringOrArray{"integer", "string"}
	}
	out.Nullable = in.Nullable
	out.Format = in.Format
	out.Title = in.Title
	out.Maximum = in.Maximum
	out.ExclusiveMaximum = in.ExclusiveMaximum
	out.Minimum = in.Minimum
	out.ExclusiveMinimum = in.ExclusiveMinimum
	out.MaxLength = in.MaxLength
	out.MinLength = in.MinLength
	out.Pattern = in.Pattern
	out.MaxItems = in.MaxItems
	out.MinItems = in.MinItems
	out.UniqueItems = in.UniqueItems
	out.MultipleOf = in.MultipleOf
	out.MaxProperties = in.MaxProperties
	out.MinProperties = in.MinProperties
	out.Required = in.Required
	if in.Default != nil {
		out.Default = in.Default
	}
	if in.Example != nil {
		out.Example = in.Example
	}
	if in.Enum != nil {
		out.Enum = append([]interface{}{}, in.Enum...)
	}
	var err error
	if out.AllOf, err = convertList(in.AllOf); err != nil {
		return err
	}
	if out.OneOf, err = convertList(in.OneOf); err != nil {
		return err
	}
	if out.AnyOf, err = convertList(in.AnyOf); err != nil {
		return err
	}
	if in.Not != nil {
		out.Not = &spec.Schema{}
		if err := convertSchema(in.Not, out.Not); err != nil {
			return err
		}
	}
	if out.Properties, err = convertMap(in.Properties); err != nil {
		return err
	}
	if out.PatternProperties, err = convertMap(in.PatternProperties); err != nil {
		return err
	}
	if out.Definitions, err = convertMap(in.Definitions); err != nil {
		return err
	}
	if in.Ref != nil {
		if out.Ref, err = spec.NewRef(*in.Ref); err != nil {
			return err
		}
	}
	if out.AdditionalProperties, err = convertOrBool(in.AdditionalProperties); err != nil {
		return err
	}
	if out.AdditionalItems, err = convertOrBool(in.AdditionalItems); err != nil {
		return err
	}
	if in.Items != nil {
		out.Items = &spec.SchemaOrArray{}
		if in.Items.Schema != nil {
			out.Items.Schema = &spec.Schema{}
			if err := convertSchema(in.Items.Schema, out.Items.Schema); err != nil {
				return err
			}
		}
		if in.Items.Schemas != nil {
			if out.Items.Schemas, err = convertList(in.Items.Schemas); err != nil {
				return err
			}
		}
	}
	stripUnsupportedFormat(out)
	if in.XPreserveUnknownFields != nil {
		out.AddExtension("x-kubernetes-preserve-unknown-fields", *in.XPreserveUnknownFields)
	}
	if in.XEmbeddedResource {
		out.AddExtension("x-kubernetes-embedded-resource", true)
	}
	return nil
}

func convertList(in []schemaProps) ([]spec.Schema, error) {
	if in == nil {
		return nil, nil
	}
	out := make([]spec.Schema, len(in))
	for i := range in {
		if err := convertSchema(&in[i], &out[i]); err != nil {
			return nil, err
		}
	}
	return out, nil
}

func convertMap(in map[string]schemaProps) (map[string]spec.Schema, error) {
	if in == nil {
		return nil, nil
	}
	out := make(map[string]spec.Schema, len(in))
	for k := range in {
		v := in[k]
		s := spec.Schema{}
		if err := convertSchema(&v, &s); err != nil {
			return nil, err
		}
		out[k] = s
	}
	return out, nil
}

func convertOrBool(in *schemaPropsOrBool) (*spec.SchemaOrBool, error) {
	if in == nil {
		return nil, nil
	}
	out := &spec.SchemaOrBool{Allows: in.Allows}
	if in.Schema != nil {
		out.Schema = &spec.Schema{}
		if err := convertSchema(in.Schema, out.Schema); err != nil {
			return nil, err
		}
	}
	return out, nil
}
