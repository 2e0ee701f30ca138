package main

// Pins the verdict of every modelled step of a create on two small definitions: a v1
// Widget with a status and scale subresource, and a v1beta1 Gadget that keeps unknown
// fields. These verdicts are the reference the schema rewrite is measured against.

import (
	"encoding/json"
	"fmt"
	"strings"
	"testing"
)

const (
	widgets = "testdata/widgets.json"
	legacy  = "testdata/legacy.json"
)

// widget is a valid Widget with spec replaced by SPEC (a JSON object's members).
func widget(spec string) string {
	return `{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":3` + spec + `}}`
}

// withSpec is a Widget whose spec is SPEC.
func withSpec(spec string) string {
	return `{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":` + spec + `}`
}

// withMeta is a valid Widget whose metadata is META.
func withMeta(meta string) string {
	return `{"apiVersion":"example.com/v1","kind":"Widget","metadata":` + meta + `,"spec":{"size":3}}`
}

func TestVerdicts(t *testing.T) {
	cases := []struct {
		name   string
		crd    string
		object string
		valid  bool
		// mention must be part of one error of an invalid verdict.
		mention string
	}{
		{"minimal, mode defaulted", widgets, widget(``), true, ""},
		{"required missing", widgets, withSpec(`{}`), false, "spec.size in body is required"},
		{"enum miss", widgets, widget(`,"mode":"medium"`), false, "spec.mode"},
		{"maximum", widgets, withSpec(`{"size":11}`), false, "less than or equal to 10"},

		// Null pruning and defaulting.
		{"null with default is defaulted", widgets, widget(`,"mode":null`), true, ""},
		{"null in nullable field stays", widgets, widget(`,"note":null`), true, ""},
		{"a nullable field's null meets its enum", widgets, widget(`,"tier":null`), false, "spec.tier in body should be one of"},
		{"null without default is pruned", widgets, widget(`,"ttl":null`), true, ""},
		{"pruned null then required", widgets, withSpec(`{"size":null}`), false, "spec.size in body is required"},

		// Sets and maps: an item twice, two items with the same key fields (a default
		// fills a key field in first; a missing one counts as a value of its own).
		{"set without repeats", widgets, widget(`,"tags":["a","b"]`), true, ""},
		{"set item twice", widgets, widget(`,"tags":["a","b","a"]`), false, "spec.tags[2]: Duplicate value: a"},
		{"map keys differ in the second key", widgets, widget(`,"ports":[{"name":"a","protocol":"UDP"},{"name":"a"}]`), true, ""},
		{"map key fields repeated, one by default", widgets, widget(`,"ports":[{"name":"a","protocol":"TCP","port":1},{"name":"a","port":2}]`), false, "spec.ports[1]: Duplicate value"},

		// Pruning under strict field validation.
		{"unknown at the root", widgets, `{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":3},"extra":1}`, false, `unknown field "extra"`},
		{"unknown in spec", widgets, widget(`,"sise":3`), false, `unknown field "spec.sise"`},
		{"unknown under preserve kept", widgets, widget(`,"extra":{"anything":[1,{"b":2}]}`), true, ""},
		{"declared field under preserve still pruned", widgets, widget(`,"extra":{"known":{"a":"x","b":1}}`), false, `unknown field "spec.extra.known.b"`},
		{"object with nothing declared loses every field", widgets, widget(`,"opaque":{"a":1}`), false, `unknown field "spec.opaque.a"`},
		{"empty object with nothing declared", widgets, widget(`,"opaque":{}`), true, ""},
		{"additionalProperties value checked", widgets, widget(`,"labels":{"x":1}`), false, "spec.labels.x"},
		{"duplicate field", widgets, withSpec(`{"size":3,"size":4}`), false, `duplicate field "spec.size"`},

		// Formats and the number model.
		{"go duration", widgets, widget(`,"ttl":"1h30m"`), true, ""},
		{"bad duration", widgets, widget(`,"ttl":"1x"`), false, "spec.ttl"},
		{"int-or-string format ignored: integer refused", widgets, widget(`,"legacyPort":8080`), false, "spec.legacyPort"},
		{"int-or-string format ignored: any string", widgets, widget(`,"legacyPort":"not a port"`), true, ""},
		{"int-or-string integer", widgets, widget(`,"port":80`), true, ""},
		{"int-or-string string", widgets, widget(`,"port":"http"`), true, ""},
		{"int-or-string float", widgets, widget(`,"port":1.5`), false, "spec.port"},
		{"int32 format ignored", widgets, widget(`,"count":1099511627776`), true, ""},
		{"integral float is an integer", widgets, widget(`,"count":5.0`), true, ""},
		{"fraction is no integer", widgets, widget(`,"count":5.5`), false, "spec.count"},
		{"2^63 decodes as a float past 2^53", widgets, widget(`,"count":9223372036854775808`), false, "spec.count"},
		{"number past the double range", widgets, widget(`,"count":1e400`), false, ""},

		// Junctor branches check values only.
		{"oneOf first branch", widgets, widget(`,"delay":{"fixed":"1s"}`), true, ""},
		{"oneOf open branch", widgets, widget(`,"delay":{"percent":1}`), true, ""},
		{"oneOf both branches", widgets, widget(`,"delay":{"fixed":"1s","percent":1}`), false, "only one"},

		// ObjectMeta at the root.
		{"no name", widgets, withMeta(`{}`), false, "name or generateName is required"},
		{"generateName", widgets, withMeta(`{"generateName":"w-"}`), true, ""},
		{"name not a subdomain", widgets, withMeta(`{"name":"W"}`), false, "metadata.name"},
		{"namespace not a label", widgets, withMeta(`{"name":"w","namespace":"a.b"}`), false, "metadata.namespace"},
		{"unknown metadata field", widgets, withMeta(`{"name":"w","label":{"a":"b"}}`), false, `unknown field "metadata.label"`},
		{"label value type", widgets, withMeta(`{"name":"w","labels":{"a":1}}`), false, "metadata"},
		{"label key syntax", widgets, withMeta(`{"name":"w","labels":{"a/b/c":"x"}}`), false, "metadata.labels"},
		{"label value syntax", widgets, withMeta(`{"name":"w","labels":{"a":"-x"}}`), false, "metadata.labels"},
		{"annotation key syntax", widgets, withMeta(`{"name":"w","annotations":{"a b":"x"}}`), false, "metadata.annotations"},
		{"creationTimestamp null", widgets, withMeta(`{"name":"w","creationTimestamp":null}`), true, ""},
		{"creationTimestamp text", widgets, withMeta(`{"name":"w","creationTimestamp":"2024-05-01T10:00:00Z"}`), true, ""},
		{"creationTimestamp not a time", widgets, withMeta(`{"name":"w","creationTimestamp":"yesterday"}`), false, "metadata"},
		{"finalizer type", widgets, withMeta(`{"name":"w","finalizers":[1]}`), false, "metadata"},
		{"owner reference without uid", widgets, withMeta(`{"name":"w","ownerReferences":[{"apiVersion":"v1","kind":"Pod","name":"p"}]}`), false, "ownerReferences[0].uid"},

		// apiVersion and kind.
		{"other version", widgets, `{"apiVersion":"example.com/v2","kind":"Widget","metadata":{"name":"w"},"spec":{"size":3}}`, false, "API version"},
		{"other kind", widgets, `{"apiVersion":"example.com/v1","kind":"Gizmo","metadata":{"name":"w"},"spec":{"size":3}}`, false, "kind"},
		{"no kind", widgets, `{"apiVersion":"example.com/v1","metadata":{"name":"w"},"spec":{"size":3}}`, false, "Kind"},
		{"apiVersion not a string", widgets, `{"apiVersion":1,"kind":"Widget","metadata":{"name":"w"},"spec":{"size":3}}`, false, "apiVersion"},

		// The status subresource: status is dropped on create, after strict decoding.
		{"status values not checked", widgets, `{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":3},"status":{"phase":1}}`, true, ""},
		{"unknown field in status", widgets, `{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":3},"status":{"bad":1}}`, false, `unknown field "status.bad"`},
		{"scale replicas negative", widgets, widget(`,"replicas":-1`), false, "non-negative"},

		// Embedded resources.
		{"embedded resource", widgets, widget(`,"template":{"apiVersion":"v1","kind":"Pod","metadata":{"name":"p"},"spec":{"x":1}}`), true, ""},
		{"embedded without kind", widgets, widget(`,"template":{"apiVersion":"v1"}`), false, "spec.template.kind: Required"},
		{"embedded empty kind", widgets, widget(`,"template":{"apiVersion":"v1","kind":""}`), false, "must not be empty"},
		{"embedded metadata unknown field", widgets, widget(`,"template":{"apiVersion":"v1","kind":"Pod","metadata":{"nam":"p"}}`), false, `unknown field "spec.template.metadata.nam"`},
		{"embedded name not required", widgets, widget(`,"template":{"apiVersion":"v1","kind":"Pod","metadata":{"labels":{"a":"b"}}}`), true, ""},

		// v1beta1 with unknown fields kept: nothing is pruned, values are still checked.
		{"legacy keeps unknown fields", legacy, `{"apiVersion":"example.com/v1alpha1","kind":"Gadget","metadata":{"name":"g"},"spec":{"size":3,"other":1},"extra":true}`, true, ""},
		{"legacy checks values", legacy, `{"apiVersion":"example.com/v1alpha1","kind":"Gadget","metadata":{"name":"g"},"spec":{"size":"3"}}`, false, "spec.size"},
		{"legacy cluster scope drops namespace", legacy, `{"apiVersion":"example.com/v1alpha1","kind":"Gadget","metadata":{"name":"g","namespace":"Not_A_Label"}}`, true, ""},
		{"legacy metadata still strict", legacy, `{"apiVersion":"example.com/v1alpha1","kind":"Gadget","metadata":{"name":"g","nam":"x"}}`, false, `unknown field "metadata.nam"`},
	}
	j := &judge{crds: map[string]*crdInfo{}, failed: map[string]error{}}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			line := fmt.Sprintf(`{"crd":%q,"version":%q,"object":%s}`, c.crd, versionOf(c.crd), c.object)
			out, ok := j.answer([]byte(line)).(verdict)
			if !ok {
				t.Fatalf("no verdict for %s: %v", c.object, j.answer([]byte(line)))
			}
			if out.Valid != c.valid {
				t.Fatalf("valid = %v, want %v; errors: %q", out.Valid, c.valid, out.Errors)
			}
			if !c.valid && !strings.Contains(strings.Join(out.Errors, "\n"), c.mention) {
				t.Fatalf("errors %q do not mention %q", out.Errors, c.mention)
			}
		})
	}
}

func versionOf(crd string) string {
	if crd == legacy {
		return "v1alpha1"
	}
	return "v1"
}

// Under the status subresource a status the schema does not declare is pruned while
// decoding, so strict validation refuses it before the create could drop it.
func TestUndeclaredStatusIsAnUnknownField(t *testing.T) {
	j := &judge{crds: map[string]*crdInfo{}, failed: map[string]error{}}
	for _, c := range []struct {
		object string
		valid  bool
	}{
		{`{"apiVersion":"example.com/v2","kind":"Widget","metadata":{"name":"w"},"spec":{"any":1}}`, true},
		{`{"apiVersion":"example.com/v2","kind":"Widget","metadata":{"name":"w"},"status":{"a":1}}`, false},
	} {
		line := fmt.Sprintf(`{"crd":%q,"version":"v2","object":%s}`, widgets, c.object)
		out, ok := j.answer([]byte(line)).(verdict)
		if !ok || out.Valid != c.valid {
			t.Errorf("%s: got %+v, want valid %v", c.object, j.answer([]byte(line)), c.valid)
		}
		if !c.valid && (len(out.Errors) != 1 || out.Errors[0] != `unknown field "status"`) {
			t.Errorf("%s: errors %q, want only the unknown field status", c.object, out.Errors)
		}
	}
}

func TestLinesThatCannotBeJudged(t *testing.T) {
	j := &judge{crds: map[string]*crdInfo{}, failed: map[string]error{}}
	for _, line := range []string{
		`{"crd":"testdata/widgets.json","version":"v9","object":{}}`,
		`{"crd":"testdata/none.json","version":"v1","object":{}}`,
		`{"crd":"testdata/widgets.json","version":"v1"}`,
		`not json`,
		``,
	} {
		out, _ := json.Marshal(j.answer([]byte(line)))
		if _, ok := j.answer([]byte(line)).(failure); !ok {
			t.Errorf("%q got %s, want an error line", line, out)
		}
	}
}

// The object of an accepted create is what the validation rules see: nulls pruned or
// defaulted, defaults filled in, the status gone under the subresource, and the
// namespace and system fields set.
func TestAcceptedObjectIsTheValidatedOne(t *testing.T) {
	j := &judge{crds: map[string]*crdInfo{}, failed: map[string]error{}}
	line := fmt.Sprintf(`{"crd":%q,"version":"v1","object":%s}`, widgets,
		`{"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},`+
			`"spec":{"size":3,"ttl":null,"note":null,"labels":{"a":null,"b":"x"}},"status":{"phase":"Up"}}`)
	out, ok := j.answer([]byte(line)).(verdict)
	if !ok || !out.Valid {
		t.Fatalf("got %+v, want an accepted create", j.answer([]byte(line)))
	}
	got, _ := json.Marshal(out.Object["spec"])
	if want := `{"labels":{"b":"x"},"mode":"fast","note":null,"size":3}`; string(got) != want {
		t.Errorf("spec %s, want %s", got, want)
	}
	if _, found := out.Object["status"]; found {
		t.Errorf("status kept: %+v", out.Object)
	}
	meta, _ := out.Object["metadata"].(map[string]interface{})
	if meta["namespace"] != "default" || meta["uid"] == nil {
		t.Errorf("metadata %+v, want the request's namespace and a uid", meta)
	}
	refused, _ := json.Marshal(j.answer([]byte(fmt.Sprintf(`{"crd":%q,"version":"v1","object":%s}`, widgets, withSpec(`{"size":0}`)))))
	if strings.Contains(string(refused), `"object"`) {
		t.Errorf("a refused create carries an object: %s", refused)
	}
}
