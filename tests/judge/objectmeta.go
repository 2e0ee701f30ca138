package main

// ObjectMeta: apiextensions-apiserver's pkg/apiserver/schema/objectmeta (GetObjectMeta-
// WithOptions, SetObjectMeta, CoerceWithOptions, Validate) and apimachinery's
// ValidateObjectMetaAccessor. metadata is decoded into the ObjectMeta type, strictly:
// an undeclared field is an unknown field, a value of the wrong type refuses the request,
// and what goes on is metadata as ObjectMeta writes it back.

import (
	"encoding/json"
	"fmt"
	"strings"
	"time"

	kjson "sigs.k8s.io/json"
)

// metaTime is metav1.Time: null or an RFC 3339 text as Go's time.Parse reads it.
type metaTime struct{ t time.Time }

func (m *metaTime) UnmarshalJSON(b []byte) error {
	if string(b) == "null" {
		m.t = time.Time{}
		return nil
	}
	var s string
	if err := json.Unmarshal(b, &s); err != nil {
		return err
	}
	t, err := time.Parse(time.RFC3339, s)
	if err != nil {
		return err
	}
	m.t = t
	return nil
}

func (m metaTime) MarshalJSON() ([]byte, error) {
	if m.t.IsZero() {
		return []byte("null"), nil
	}
	return json.Marshal(m.t.UTC().Format(time.RFC3339))
}

// fieldsV1 is metav1.FieldsV1: any JSON value is taken as it is.
type fieldsV1 struct{ raw json.RawMessage }

func (f *fieldsV1) UnmarshalJSON(b []byte) error {
	if string(b) != "null" {
		f.raw = append(f.raw[:0], b...)
	}
	return nil
}

func (f fieldsV1) MarshalJSON() ([]byte, error) {
	if f.raw == nil {
		return []byte("null"), nil
	}
	return f.raw, nil
}

type ownerReference struct {
	APIVersion         string `json:"apiVersion"`
	Kind               string `json:"kind"`
	Name               string `json:"name"`
	UID                string `json:"uid"`
	Controller         *bool  `json:"controller,omitempty"`
	BlockOwnerDeletion *bool  `json:"blockOwnerDeletion,omitempty"`
}

type managedFieldsEntry struct {
	Manager     string    `json:"manager,omitempty"`
	Operation   string    `json:"operation,omitempty"`
	APIVersion  string    `json:"apiVersion,omitempty"`
	Time        *metaTime `json:"time,omitempty"`
	FieldsType  string    `json:"fieldsType,omitempty"`
	FieldsV1    *fieldsV1 `json:"fieldsV1,omitempty"`
	Subresource string    `json:"subresource,omitempty"`
}

// objectMeta has metav1.ObjectMeta's JSON fields and types.
type objectMeta struct {
	Name                       string               `json:"name,omitempty"`
	GenerateName               string               `json:"generateName,omitempty"`
	Namespace                  string               `json:"namespace,omitempty"`
	SelfLink                   string               `json:"selfLink,omitempty"`
	UID                        string               `json:"uid,omitempty"`
	ResourceVersion            string               `json:"resourceVersion,omitempty"`
	Generation                 int64                `json:"generation,omitempty"`
	CreationTimestamp          metaTime             `json:"creationTimestamp,omitempty"`
	DeletionTimestamp          *metaTime            `json:"deletionTimestamp,omitempty"`
	DeletionGracePeriodSeconds *int64               `json:"deletionGracePeriodSeconds,omitempty"`
	Labels                     map[string]string    `json:"labels,omitempty"`
	Annotations                map[string]string    `json:"annotations,omitempty"`
	OwnerReferences            []ownerReference     `json:"ownerReferences,omitempty"`
	Finalizers                 []string             `json:"finalizers,omitempty"`
	ManagedFields              []managedFieldsEntry `json:"managedFields,omitempty"`
}

// getObjectMeta is GetObjectMetaWithOptions without dropping malformed fields (a request
// is never repaired): obj["metadata"] as ObjectMeta, whether it was there, and with
// strict the paths of its unknown fields, prefixed by parent ("" at the root).
func getObjectMeta(obj map[string]interface{}, strict bool, parent string) (*objectMeta, bool, []string, error) {
	metadata, found := obj["metadata"]
	if !found {
		return nil, false, nil, nil
	}
	data, err := json.Marshal(metadata)
	if err != nil {
		return nil, false, nil, err
	}
	meta := &objectMeta{}
	if !strict {
		if err := kjson.UnmarshalCaseSensitivePreserveInts(data, meta); err != nil {
			return nil, true, nil, err
		}
		return meta, true, nil, nil
	}
	strictErrs, err := kjson.UnmarshalStrict(data, meta)
	if err != nil {
		return nil, true, nil, err
	}
	prefix := "metadata"
	if parent != "" {
		prefix = parent + ".metadata"
	}
	var unknown []string
	for _, e := range strictErrs {
		// The decoder says `unknown field "a.b"` or `duplicate field "a"`.
		msg := e.Error()
		if i := strings.Index(msg, "\""); i >= 0 && strings.HasSuffix(msg, "\"") {
			kind := strings.TrimSpace(msg[:i])
			path := strings.Trim(msg[i:], "\"")
			if kind == "unknown field" {
				unknown = append(unknown, prefix+"."+path)
				continue
			}
			unknown = append(unknown, fmt.Sprintf("%s (%s)", prefix+"."+path, kind))
			continue
		}
		unknown = append(unknown, prefix+": "+msg)
	}
	return meta, true, unknown, nil
}

// setObjectMeta is SetObjectMeta: metadata becomes what ObjectMeta writes.
func setObjectMeta(obj map[string]interface{}, meta *objectMeta) error {
	data, err := json.Marshal(meta)
	if err != nil {
		return err
	}
	var m map[string]interface{}
	if err := kjson.UnmarshalCaseSensitivePreserveInts(data, &m); err != nil {
		return err
	}
	obj["metadata"] = m
	return nil
}

// coerce is CoerceWithOptions below the root (the root has its own step in create.go):
// in every embedded resource apiVersion and kind must be strings when present, and
// metadata is decoded strictly as ObjectMeta and written back, its unknown fields
// reported. It runs over the whole object, status included, before status is dropped.
func coerce(path string, x interface{}, s *structural, unknown *[]string) error {
	if s == nil {
		return nil
	}
	switch x := x.(type) {
	case map[string]interface{}:
		for k, v := range x {
			if s.embeddedResource {
				switch k {
				case "apiVersion", "kind":
					if _, ok := v.(string); !ok {
						return fmt.Errorf("%s: Invalid value: %s: must be a string", join(path, k), describe(v))
					}
				case "metadata":
					meta, found, metaUnknown, err := getObjectMeta(x, true, path)
					*unknown = append(*unknown, metaUnknown...)
					if err != nil {
						return fmt.Errorf("%s: Invalid value: %v", join(path, "metadata"), err)
					}
					if found {
						if err := setObjectMeta(x, meta); err != nil {
							return err
						}
						if meta.CreationTimestamp.t.IsZero() {
							delete(x["metadata"].(map[string]interface{}), "creationTimestamp")
						}
					}
				}
			}
			if sub, known := s.property(k); known {
				if err := coerce(join(path, k), x[k], sub, unknown); err != nil {
					return err
				}
			}
		}
	case []interface{}:
		for i, v := range x {
			if err := coerce(fmt.Sprintf("%s[%d]", path, i), v, s.items, unknown); err != nil {
				return err
			}
		}
	}
	return nil
}

// validateEmbedded is objectmeta.Validate below the root: an embedded resource needs
// apiVersion and kind, non-empty, a GROUP/VERSION and a DNS-1035 label (in any case);
// its metadata is ObjectMeta with no name required, a name that is a path segment, and
// a namespace only checked when given.
func validateEmbedded(path string, x interface{}, s *structural) []string {
	if s == nil {
		return nil
	}
	var errs []string
	switch x := x.(type) {
	case map[string]interface{}:
		if s.embeddedResource {
			errs = append(errs, validateEmbeddedResource(path, x)...)
		}
		for k, v := range x {
			if p, ok := s.properties[k]; ok {
				errs = append(errs, validateEmbedded(join(path, k), v, p)...)
			} else if s.additionalProperties != nil {
				errs = append(errs, validateEmbedded(join(path, k), v, s.additionalProperties.schema)...)
			}
		}
	case []interface{}:
		for i, v := range x {
			errs = append(errs, validateEmbedded(fmt.Sprintf("%s[%d]", path, i), v, s.items)...)
		}
	}
	return errs
}

func validateEmbeddedResource(path string, x map[string]interface{}) []string {
	var errs []string
	for _, k := range []string{"apiVersion", "kind"} {
		if _, found := x[k]; !found {
			errs = append(errs, join(path, k)+": Required value")
		}
	}
	for k, v := range x {
		switch k {
		case "apiVersion":
			if s, ok := v.(string); !ok {
				errs = append(errs, join(path, k)+": Invalid value: must be a string")
			} else if s == "" {
				errs = append(errs, join(path, k)+": Invalid value: must not be empty")
			} else if _, _, err := parseGroupVersion(s); err != nil {
				errs = append(errs, join(path, k)+": Invalid value: "+err.Error())
			}
		case "kind":
			if s, ok := v.(string); !ok {
				errs = append(errs, join(path, k)+": Invalid value: must be a string")
			} else if s == "" {
				errs = append(errs, join(path, k)+": Invalid value: must not be empty")
			} else if msgs := isDNS1035Label(strings.ToLower(s)); len(msgs) > 0 {
				errs = append(errs, join(path, k)+": Invalid value: may have mixed case, but should otherwise match: "+strings.Join(msgs, ","))
			}
		case "metadata":
			meta, _, _, err := getObjectMeta(x, false, path)
			if err != nil {
				errs = append(errs, join(path, k)+": Invalid value: "+err.Error())
				continue
			}
			if meta.Name == "" {
				meta.Name = "fakename"
			}
			errs = append(errs, validateObjectMeta(meta, meta.Namespace != "", pathSegmentName, join(path, "metadata"))...)
		}
	}
	return errs
}

// validateObjectMeta is ValidateObjectMetaAccessor, for what a create can still get
// wrong once the server has filled in its own fields (generation, uid, timestamps and
// managedFields are the server's on create).
func validateObjectMeta(meta *objectMeta, requiresNamespace bool, nameFn nameFunc, path string) []string {
	var errs []string
	if meta.GenerateName != "" {
		for _, m := range nameFn(meta.GenerateName, true) {
			errs = append(errs, fmt.Sprintf("%s.generateName: Invalid value: %q: %s", path, meta.GenerateName, m))
		}
	}
	if meta.Name == "" {
		errs = append(errs, path+".name: Required value: name or generateName is required")
	} else {
		for _, m := range nameFn(meta.Name, false) {
			errs = append(errs, fmt.Sprintf("%s.name: Invalid value: %q: %s", path, meta.Name, m))
		}
	}
	if requiresNamespace {
		if meta.Namespace == "" {
			errs = append(errs, path+".namespace: Required value")
		} else {
			for _, m := range nameIsDNSLabel(meta.Namespace, false) {
				errs = append(errs, fmt.Sprintf("%s.namespace: Invalid value: %q: %s", path, meta.Namespace, m))
			}
		}
	} else if meta.Namespace != "" {
		errs = append(errs, path+".namespace: Forbidden: not allowed on this type")
	}
	for k, v := range meta.Labels {
		for _, m := range isQualifiedName(k) {
			errs = append(errs, fmt.Sprintf("%s.labels: Invalid value: %q: %s", path, k, m))
		}
		for _, m := range isValidLabelValue(v) {
			errs = append(errs, fmt.Sprintf("%s.labels: Invalid value: %q: %s", path, v, m))
		}
	}
	size := 0
	for k, v := range meta.Annotations {
		for _, m := range isQualifiedName(strings.ToLower(k)) {
			errs = append(errs, fmt.Sprintf("%s.annotations: Invalid value: %q: %s", path, k, m))
		}
		size += len(k) + len(v)
	}
	if size > totalAnnotationSizeLimit {
		errs = append(errs, fmt.Sprintf("%s.annotations: Too long: must have at most %d bytes", path, totalAnnotationSizeLimit))
	}
	controllers := 0
	for i, ref := range meta.OwnerReferences {
		p := fmt.Sprintf("%s.ownerReferences[%d]", path, i)
		group, version, _ := parseGroupVersion(ref.APIVersion)
		if strings.Count(ref.APIVersion, "/") > 1 {
			version = ""
		}
		if version == "" {
			errs = append(errs, p+".apiVersion: Invalid value: version must not be empty")
		}
		if ref.Kind == "" {
			errs = append(errs, p+".kind: Invalid value: kind must not be empty")
		}
		if ref.Name == "" {
			errs = append(errs, p+".name: Invalid value: name must not be empty")
		}
		if ref.UID == "" {
			errs = append(errs, p+".uid: Invalid value: uid must not be empty")
		}
		if group == "" && version == "v1" && ref.Kind == "Event" {
			errs = append(errs, p+": Invalid value: /v1, Kind=Event is disallowed from being an owner")
		}
		if ref.Controller != nil && *ref.Controller {
			controllers++
		}
	}
	if controllers > 1 {
		errs = append(errs, path+".ownerReferences: Invalid value: Only one reference can have Controller set to true")
	}
	orphan, foreground := false, false
	for _, f := range meta.Finalizers {
		for _, m := range isQualifiedName(f) {
			errs = append(errs, fmt.Sprintf("%s.finalizers: Invalid value: %q: %s", path, f, m))
		}
		orphan = orphan || f == "orphan"
		foreground = foreground || f == "foregroundDeletion"
	}
	if orphan && foreground {
		errs = append(errs, path+".finalizers: Invalid value: finalizer orphan and foregroundDeletion cannot be both set")
	}
	return errs
}

func join(path, key string) string {
	if path == "" {
		return key
	}
	return path + "." + key
}

func describe(v interface{}) string {
	data, err := json.Marshal(v)
	if err != nil {
		return fmt.Sprint(v)
	}
	return string(data)
}
