// Command data-output-expect computes, with Go's own encoding/json and
// html/template, what the data outputs of the end-to-end test
// tests/e2e/service_text_test.cc must be for a service text full of control
// characters.
//
// Usage:
//
//	go run .
//
// It prints C++ string literals to paste into the test: the text as the
// service's JSON body decodes, its JSON encoding as the image inspection and
// the vulnerability report write it (json.MarshalIndent, which escapes "<",
// ">" and "&"), and its HTML-escaped form as a token-list template shows it.
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	htmltemplate "html/template"
	"strings"
)

// The member value as the test's service answer carries it: control
// characters escaped; DEL, a C1 control, bidirectional controls, the line
// and paragraph separators and U+FFFD raw.
const body = `{"Author":"a\u0001\b\f\t\r\u001b]0;title\u0007\u001b]52;c;ZXZpbA==\u0007\u001b[8mhidden\u001b[5mblink` +
	"\x7f\u009b\u202eevil\u2066x\u2069\u2028\u2029" + `<>&'\"+\u0000` + "\ufffd" + `z"}`

// cxx returns `s` as a C++ string literal, every byte outside printable
// ASCII written as a three-digit octal escape.
func cxx(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch {
		case c == '"' || c == '\\':
			b.WriteByte('\\')
			b.WriteByte(c)
		case c >= 0x20 && c < 0x7f:
			b.WriteByte(c)
		default:
			fmt.Fprintf(&b, "\\%03o", c)
		}
	}
	b.WriteByte('"')
	return b.String()
}

func main() {
	var decoded struct{ Author string }
	if err := json.Unmarshal([]byte(body), &decoded); err != nil {
		panic(err)
	}
	encoded, err := json.MarshalIndent(decoded.Author, "", "\t")
	if err != nil {
		panic(err)
	}
	tmpl := htmltemplate.Must(htmltemplate.New("t").Parse("{{.}}"))
	var html bytes.Buffer
	if err := tmpl.Execute(&html, decoded.Author); err != nil {
		panic(err)
	}
	fmt.Printf("body:    %s\n", cxx(body))
	fmt.Printf("decoded: %s\n", cxx(decoded.Author))
	fmt.Printf("json:    %s\n", cxx(string(encoded)))
	fmt.Printf("html:    %s\n", cxx(html.String()))
}
