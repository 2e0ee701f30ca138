package main

// Name syntax as apimachinery's pkg/util/validation and pkg/api/validation check it:
// DNS-1123 subdomains and labels, DNS-1035 labels, qualified names (label and annotation
// keys), label values, and the path-segment rule for names inside embedded resources.
// Each returns the messages the server gives, none when the text is valid.

import (
	"fmt"
	"regexp"
	"strings"
)

const (
	dns1123LabelMaxLength     = 63
	dns1123SubdomainMaxLength = 253
	dns1035LabelMaxLength     = 63
	qualifiedNameMaxLength    = 63
	labelValueMaxLength       = 63
	// totalAnnotationSizeLimit is the sum of the annotations' key and value lengths.
	totalAnnotationSizeLimit = 256 * (1 << 10)
	// maxGeneratedNameLength leaves room for the five random characters of a generated
	// name.
	maxGeneratedNameLength = 63 - 5
)

var (
	dns1123LabelRe     = regexp.MustCompile(`^[a-z0-9]([-a-z0-9]*[a-z0-9])?$`)
	dns1123SubdomainRe = regexp.MustCompile(`^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$`)
	dns1035LabelRe     = regexp.MustCompile(`^[a-z]([-a-z0-9]*[a-z0-9])?$`)
	qualifiedNameRe    = regexp.MustCompile(`^([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]$`)
	labelValueRe       = regexp.MustCompile(`^(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?$`)
)

// checkName: at most max bytes, matching re (msg says what re asks for).
func checkName(v string, max int, re *regexp.Regexp, msg string) []string {
	var errs []string
	if len(v) > max {
		errs = append(errs, fmt.Sprintf("must be no more than %d characters", max))
	}
	if !re.MatchString(v) {
		errs = append(errs, msg)
	}
	return errs
}

func isDNS1123Label(v string) []string {
	return checkName(v, dns1123LabelMaxLength, dns1123LabelRe, "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and end with an alphanumeric character")
}

func isDNS1123Subdomain(v string) []string {
	return checkName(v, dns1123SubdomainMaxLength, dns1123SubdomainRe, "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start and end with an alphanumeric character")
}

func isDNS1035Label(v string) []string {
	return checkName(v, dns1035LabelMaxLength, dns1035LabelRe, "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an alphabetic character, and end with an alphanumeric character")
}

// isQualifiedName: NAME or PREFIX/NAME, PREFIX a DNS-1123 subdomain.
func isQualifiedName(v string) []string {
	var errs []string
	parts := strings.Split(v, "/")
	var name string
	switch len(parts) {
	case 1:
		name = parts[0]
	case 2:
		var prefix string
		prefix, name = parts[0], parts[1]
		if prefix == "" {
			errs = append(errs, "prefix part must be non-empty")
		} else if msgs := isDNS1123Subdomain(prefix); len(msgs) != 0 {
			for _, m := range msgs {
				errs = append(errs, "prefix part "+m)
			}
		}
	default:
		return append(errs, "a qualified name must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric character with an optional DNS subdomain prefix and '/'")
	}
	if name == "" {
		errs = append(errs, "name part must be non-empty")
	} else if len(name) > qualifiedNameMaxLength {
		errs = append(errs, fmt.Sprintf("name part must be no more than %d characters", qualifiedNameMaxLength))
	}
	if !qualifiedNameRe.MatchString(name) {
		errs = append(errs, "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric character")
	}
	return errs
}

func isValidLabelValue(v string) []string {
	return checkName(v, labelValueMaxLength, labelValueRe, "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric character")
}

// nameFunc checks a name, or with prefix a generateName.
type nameFunc func(name string, prefix bool) []string

// nameIsDNSSubdomain is the rule for a custom resource's own name; a generateName may
// end in '-' since random characters follow it.
func nameIsDNSSubdomain(name string, prefix bool) []string {
	if prefix {
		name = maskTrailingDash(name)
	}
	return isDNS1123Subdomain(name)
}

func nameIsDNSLabel(name string, prefix bool) []string {
	if prefix {
		name = maskTrailingDash(name)
	}
	return isDNS1123Label(name)
}

func maskTrailingDash(name string) string {
	if len(name) > 1 && strings.HasSuffix(name, "-") {
		return name[:len(name)-2] + "a"
	}
	return name
}

// pathSegmentName is the rule for names inside embedded resources: any text that can be
// one segment of a URL path.
func pathSegmentName(name string, prefix bool) []string {
	if !prefix {
		for _, illegal := range []string{".", ".."} {
			if name == illegal {
				return []string{fmt.Sprintf("may not be '%s'", illegal)}
			}
		}
	}
	var errs []string
	for _, illegal := range []string{"/", "%"} {
		if strings.Contains(name, illegal) {
			errs = append(errs, fmt.Sprintf("may not contain '%s'", illegal))
		}
	}
	return errs
}

// parseGroupVersion accepts "", "VERSION" and "GROUP/VERSION".
func parseGroupVersion(gv string) (group, version string, err error) {
	if gv == "" || gv == "/" {
		return "", "", nil
	}
	switch strings.Count(gv, "/") {
	case 0:
		return "", gv, nil
	case 1:
		i := strings.Index(gv, "/")
		return gv[:i], gv[i+1:], nil
	default:
		return "", "", fmt.Errorf("unexpected GroupVersion string: %v", gv)
	}
}
