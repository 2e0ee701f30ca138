package main

// A create of one custom resource with fieldValidation=Strict, step by step as the API
// server takes it: the strict decoder with unstructuredSchemaCoercer.apply
// (customresource_handler.go), the decoder's defaulter, rest.BeforeCreate with the
// custom resource strategy's PrepareForCreate and Validate (pkg/registry/customresource),
// and the common ObjectMeta validation. The first step that refuses ends the judgement,
// as it ends the request.

import (
	"fmt"
	"math"
	"strings"
	"time"

	"k8s.io/kube-openapi/pkg/validation/strfmt"
	"k8s.io/kube-openapi/pkg/validation/validate"
	kjson "sigs.k8s.io/json"
)

// requestNamespace is the namespace kubectl sends a namespaced resource to when the
// resource names none.
const requestNamespace = "default"

func (sv *servedVersion) validator() *validate.SchemaValidator {
	if sv.openapi == nil {
		return nil
	}
	if sv.schemaValidator == nil {
		sv.schemaValidator = validate.NewSchemaValidator(sv.openapi, nil, "", strfmt.Default)
	}
	return sv.schemaValidator
}

// judgeCreate returns the reasons the server refuses the object, none when it accepts it,
// and then the object as the server validates it: pruned, defaulted, without a status
// under the status subresource, with the system fields of ObjectMeta filled in. The
// validation rules, which the judge does not evaluate, see that object.
func judgeCreate(sv *servedVersion, body []byte) ([]string, map[string]interface{}) {
	// The strict JSON decoder: numbers as int64 when they fit, else float64; a duplicate
	// field is a strict error, reported with the unknown fields below.
	var obj map[string]interface{}
	strictErrs, err := kjson.UnmarshalStrict(body, &obj)
	if err != nil {
		return []string{err.Error()}, nil
	}
	if obj == nil {
		return []string{"Object 'Kind' is missing in 'null'"}, nil
	}
	var decodeErrs []string
	for _, e := range strictErrs {
		decodeErrs = append(decodeErrs, e.Error())
	}
	kind, foundKind, err := nestedString(obj, "kind")
	if err != nil {
		return []string{err.Error()}, nil
	}
	if !foundKind || kind == "" {
		return []string{"Object 'Kind' is missing"}, nil
	}
	apiVersion, _, err := nestedString(obj, "apiVersion")
	if err != nil {
		return []string{err.Error()}, nil
	}

	// unstructuredSchemaCoercer.apply.
	meta, foundMeta, unknown, err := getObjectMeta(obj, true, "")
	if err != nil {
		return []string{"metadata: " + err.Error()}, nil
	}
	group, _, err := parseGroupVersion(apiVersion)
	if err != nil {
		return []string{err.Error()}, nil
	}
	if group == sv.group && kind == sv.kind {
		if !sv.preserveUnknownFields {
			unknown = append(unknown, pruneWithOptions(obj, sv.structural, true)...)
			pruneNonNullableNullsWithoutDefaults(obj, sv.structural)
		}
		if err := coerce("", obj, sv.structural, &unknown); err != nil {
			return []string{err.Error()}, nil
		}
	}
	if foundMeta {
		if err := setObjectMeta(obj, meta); err != nil {
			return []string{err.Error()}, nil
		}
	}
	for _, u := range unknown {
		decodeErrs = append(decodeErrs, fmt.Sprintf("unknown field %q", u))
	}
	if len(decodeErrs) > 0 {
		return decodeErrs, nil
	}

	// The create handler takes only objects of the endpoint's group and version.
	if want := sv.group + "/" + sv.version; apiVersion != want {
		return []string{fmt.Sprintf("the API version in the data (%s) does not match the expected API version (%s)", apiVersion, want)}, nil
	}

	// unstructuredDefaulter.Default.
	applyDefaults(obj, sv.structural)

	// rest.BeforeCreate: the namespace is the request's (a cluster-scoped resource has
	// none), PrepareForCreate drops status under the status subresource and sets the
	// generation, the system fields are filled in, and generateName makes the name.
	if meta == nil {
		meta = &objectMeta{}
	}
	if !sv.namespaced {
		meta.Namespace = ""
	} else if meta.Namespace == "" {
		meta.Namespace = requestNamespace
	}
	if sv.hasStatus {
		delete(obj, "status")
	}
	meta.Generation = 1
	meta.CreationTimestamp = metaTime{time.Date(2000, 1, 1, 0, 0, 0, 0, time.UTC)}
	meta.UID = "00000000-0000-0000-0000-000000000000"
	if meta.GenerateName != "" && meta.Name == "" {
		base := meta.GenerateName
		if len(base) > maxGeneratedNameLength {
			base = base[:maxGeneratedNameLength]
		}
		meta.Name = base + "x7k2q"
	}
	if err := setObjectMeta(obj, meta); err != nil {
		return []string{err.Error()}, nil
	}

	// customResourceStrategy.Validate: customResourceValidator (kind, apiVersion, the
	// schema, the scale paths, the ObjectMeta rules), then the embedded resources and the
	// uniqueness of set and map lists.
	if kind != sv.kind {
		return []string{fmt.Sprintf("kind: Invalid value: %q: must be %s", kind, sv.kind)}, nil
	}
	var errs []string
	if v := sv.validator(); v != nil {
		for _, e := range v.Validate(obj).Errors {
			errs = append(errs, e.Error())
		}
	}
	if sv.scale != nil {
		errs = append(errs, validateScale(obj, sv.scale)...)
	}
	errs = append(errs, validateObjectMeta(meta, sv.namespaced, nameIsDNSSubdomain, "metadata")...)
	errs = append(errs, validateEmbedded("", obj, sv.structural)...)
	errs = append(errs, validateListTypes("", obj, sv.structural)...)
	return errs, obj
}

// nestedString is unstructured.NestedString at the root: absent is fine, anything but a
// string is an error.
func nestedString(obj map[string]interface{}, key string) (string, bool, error) {
	v, found := obj[key]
	if !found {
		return "", false, nil
	}
	s, ok := v.(string)
	if !ok {
		return "", false, fmt.Errorf(".%s accessor error: %v is of the type %T, expected string", key, v, v)
	}
	return s, true, nil
}

// nestedField is unstructured.NestedFieldNoCopy on a path like ".spec.replicas".
func nestedField(obj map[string]interface{}, path string) (interface{}, bool, error) {
	fields := strings.Split(strings.TrimPrefix(path, "."), ".")
	var val interface{} = obj
	for i, f := range fields {
		if val == nil {
			return nil, false, nil
		}
		m, ok := val.(map[string]interface{})
		if !ok {
			return nil, false, fmt.Errorf(".%s accessor error: %v is of the type %T, expected map[string]interface{}", strings.Join(fields[:i+1], "."), val, val)
		}
		if val, ok = m[f]; !ok {
			return nil, false, nil
		}
	}
	return val, true, nil
}

// validateScale is the scale subresource's part of customResourceValidator.Validate:
// the replica counts, where present, are integers in [0, MaxInt32] and the label
// selector a string.
func validateScale(obj map[string]interface{}, scale *scaleSpec) []string {
	var errs []string
	for _, path := range []string{scale.SpecReplicasPath, scale.StatusReplicasPath} {
		v, found, err := nestedField(obj, path)
		if err != nil {
			errs = append(errs, path+": Invalid value: "+err.Error())
			continue
		}
		if !found {
			continue
		}
		n, ok := v.(int64)
		switch {
		case !ok:
			errs = append(errs, fmt.Sprintf("%s: Invalid value: %s accessor error: %v is of the type %T, expected int64", path, path, v, v))
		case n < 0:
			errs = append(errs, fmt.Sprintf("%s: Invalid value: %d: should be a non-negative integer", path, n))
		case n > math.MaxInt32:
			errs = append(errs, fmt.Sprintf("%s: Invalid value: %d: should be less than or equal to %d", path, n, math.MaxInt32))
		}
	}
	if scale.LabelSelectorPath != nil {
		path := *scale.LabelSelectorPath
		v, found, err := nestedField(obj, path)
		if err != nil {
			errs = append(errs, path+": Invalid value: "+err.Error())
		} else if _, ok := v.(string); found && !ok {
			errs = append(errs, fmt.Sprintf("%s: Invalid value: %s accessor error: %v is of the type %T, expected string", path, path, v, v))
		}
	}
	return errs
}
