// Command gotemplate-expect computes the expected outputs of the gotemplate
// conformance cases with Go's own text/template and html/template.
//
// Usage:
//
//	go run . -cases ../../src/gotemplate/testdata/conformance.json   (rewrite in place)
//	go run . -t '{{.Tag}}' -d image [-html]                           (try one template)
//
// Entries marked "manual" are kept as written: they describe behaviour of a
// newer Go than the one installed (for example {{else with}}).
package main

import (
	"bytes"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	htmltemplate "html/template"
	"io"
	"math"
	"os"
	"strings"
	texttemplate "text/template"
	"time"
	"unicode/utf8"

	"gotemplateexpect/types"
)

type Case struct {
	Name     string `json:"name"`
	Template string `json:"template"`
	// TemplateHex and WantHex replace Template and Want when those are not
	// valid UTF-8, which JSON cannot carry.
	TemplateHex string  `json:"template_hex,omitempty"`
	Data        string  `json:"data"`
	HTML        bool    `json:"html,omitempty"`
	Manual      bool    `json:"manual,omitempty"`
	Want        string  `json:"want"`
	WantHex     string  `json:"want_hex,omitempty"`
	Error       *string `json:"error,omitempty"`
}

func fixtures() map[string]interface{} {
	image := types.ImageListItem{
		Repository: "us.icr.io/team/app", Tag: "1.4.2", Digest: "sha256:4b825dc642cb6eb9",
		Created: 1700000000, Size: 28123456, Namespace: "team",
		SecurityStatus: types.SecurityStatus{Status: "2 Issues", IssueCount: 2, ExemptionCount: 1},
	}
	image2 := types.ImageListItem{
		Repository: "us.icr.io/team/web", Tag: "latest", Digest: "sha256:e3b0c44298fc1c14",
		Created: 1600000000, Size: 512, Namespace: "team",
		SecurityStatus: types.SecurityStatus{Status: "No Issues"},
	}
	inner := types.Inner{Name: "inner", N: 7, Tags: []string{"x", "y"}}
	kitchen := types.Kitchen{
		S: "hello", I: 42, Neg: -17, I8: -8, I64: 1 << 40, U: 7, U8: 255, U64: 18446744073709551615,
		F: 3.25, F32: 0.1, Big: 1e21, Small: 1.5e-7, B: true,
		Strs: []string{"a", "b", "c"}, Ints: []int{3, 1, 2}, EmptySlice: []int{},
		M:    map[string]int{"one": 1, "two": 2, "three": 3},
		MI:   map[int]string{10: "ten", 2: "two", -1: "minus one"},
		MAny: map[string]interface{}{"s": "str", "n": 5, "f": 2.5, "nil": nil, "list": []interface{}{1, "x", nil}, "b": false},
		P:    &types.Inner{Name: "pointed", N: 1}, In: inner,
		AnyInt: 12, Uni: "héllo, 世界", Bad: "a\xffb", HTML: `<a href="x">Tom & 'Jerry'</a>+1` + "\x00",
		Nested: [][]int{{1, 2}, {3}}, Inners: []types.Inner{{Name: "a", N: 1}, {Name: "b", N: 2, Tags: []string{"t"}}},
	}
	funcs := types.Funcs{
		Add:   func(a, b int) int { return a + b },
		Hello: func() string { return "hi" },
		Fail:  func() (string, error) { return "", errors.New("it failed") },
		Join:  func(s string, rest ...string) string { return s + strings.Join(rest, "+") },
		Name:  "funcs",
	}
	twoHours := 2 * time.Hour
	timing := types.Timing{
		Health: &types.Health{
			Test: []string{"CMD", "curl", "-f", "http://localhost/"}, Interval: 30 * time.Second,
			Timeout: 5 * time.Second, Retries: 3,
		},
		D: 90 * time.Second, Neg: -1500 * time.Millisecond, Sub: 1500 * time.Nanosecond,
		Min: math.MinInt64, Max: math.MaxInt64,
		List: []time.Duration{0, 1, 1500, 1500 * time.Microsecond, 1500 * time.Millisecond, time.Hour,
			26*time.Hour + 3*time.Minute + 4005*time.Millisecond, -time.Minute},
		ByName:   map[string]time.Duration{"interval": 30 * time.Second, "timeout": 5 * time.Second},
		ByLength: map[time.Duration]string{90 * time.Second: "long", 1: "short", -time.Second: "negative"},
		Ptr:      &twoHours,
		Volumes:  map[string]types.Set{"/data": {}, "/logs": {}},
	}
	return map[string]interface{}{
		"timing":  timing,
		"image":   image,
		"images":  []types.ImageListItem{image, image2},
		"imgptr":  &image,
		"nilimg":  (*types.ImageListItem)(nil),
		"token":   types.TokenListType{ID: "a1b2", Expiry: 0, ReadOnly: true, Description: `ci <bot> & "friends" +1 's`},
		"kitchen": kitchen,
		"funcs":   funcs,
		"nil":     nil,
		"string":  "text",
		"int":     42,
		"ints":    []int{3, 1, 2},
		"map": map[string]interface{}{
			"a": 1, "b": "two", "c": []interface{}{1, "x", nil}, "d": map[string]int{"y": 2, "x": 1},
			"e": nil, "f": true, "g": 2.5, "h": map[string]interface{}{"k": "v"},
		},
	}
}

func run(c *Case, data map[string]interface{}) {
	d, ok := data[c.Data]
	if !ok {
		fmt.Fprintf(os.Stderr, "case %q: unknown data %q\n", c.Name, c.Data)
		os.Exit(2)
	}
	var out bytes.Buffer
	var err error
	if c.HTML {
		var t *htmltemplate.Template
		t, err = htmltemplate.New("t").Parse(c.Template)
		if err == nil {
			err = t.Execute(&out, d)
		}
	} else {
		var t *texttemplate.Template
		t, err = texttemplate.New("t").Parse(c.Template)
		if err == nil {
			err = t.Execute(&out, d)
		}
	}
	c.Want = out.String()
	c.WantHex = ""
	if !utf8.ValidString(c.Want) {
		c.WantHex = hex.EncodeToString([]byte(c.Want))
		c.Want = ""
	}
	c.Error = nil
	if err != nil {
		s := err.Error()
		c.Error = &s
	}
}

func main() {
	casesPath := flag.String("cases", "", "conformance file to rewrite")
	tmpl := flag.String("t", "", "one template to run")
	dataName := flag.String("d", "nil", "fixture name")
	html := flag.Bool("html", false, "use html/template")
	flag.Parse()
	data := fixtures()
	if *casesPath == "" {
		c := Case{Template: *tmpl, Data: *dataName, HTML: *html}
		run(&c, data)
		fmt.Printf("%q\n", c.Want)
		if c.Error != nil {
			fmt.Printf("error: %q\n", *c.Error)
		}
		return
	}
	raw, err := os.ReadFile(*casesPath)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var cases []Case
	if err := json.Unmarshal(raw, &cases); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	for i := range cases {
		if cases[i].TemplateHex != "" {
			b, err := hex.DecodeString(cases[i].TemplateHex)
			if err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			cases[i].Template = string(b)
		}
		if !cases[i].Manual {
			run(&cases[i], data)
		}
	}
	var buf bytes.Buffer
	buf.WriteString("[\n")
	for i, c := range cases {
		line, err := marshal(c)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		buf.Write(line)
		if i+1 < len(cases) {
			buf.WriteString(",")
		}
		buf.WriteString("\n")
	}
	buf.WriteString("]\n")
	if err := os.WriteFile(*casesPath, buf.Bytes(), 0o644); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

// marshal writes one case on one line, without HTML escaping so that the
// file stays readable.
func marshal(c Case) ([]byte, error) {
	if c.TemplateHex != "" {
		c.Template = ""
	}
	var b bytes.Buffer
	enc := json.NewEncoder(&b)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(c); err != nil {
		return nil, err
	}
	return bytes.TrimRight(b.Bytes(), "\n"), nil
}

var _ io.Writer = (*bytes.Buffer)(nil)
