// Package types holds the records that the conformance fixtures are made of.
// The C++ tests build the same values through the gotemplate value model, so
// type names and field order here must match theirs.
package types

import "time"

type SecurityStatus struct {
	Status         string
	IssueCount     int
	ExemptionCount int
}

type ImageListItem struct {
	Repository     string
	Tag            string
	Digest         string
	Created        int64
	Size           int64
	Namespace      string
	SecurityStatus SecurityStatus
}

type TokenListType struct {
	ID          string
	Expiry      int64
	ReadOnly    bool
	Description string
}

type Inner struct {
	Name string
	N    int
	Tags []string
}

type Kitchen struct {
	S          string
	Empty      string
	I          int
	Neg        int
	I8         int8
	I64        int64
	U          uint
	U8         uint8
	U64        uint64
	F          float64
	F32        float32
	Big        float64
	Small      float64
	B          bool
	False      bool
	Strs       []string
	Ints       []int
	NilSlice   []string
	EmptySlice []int
	M          map[string]int
	NilMap     map[string]string
	MI         map[int]string
	MAny       map[string]interface{}
	P          *Inner
	NilP       *Inner
	In         Inner
	Any        interface{}
	AnyInt     interface{}
	Uni        string
	Bad        string
	HTML       string
	Nested     [][]int
	Inners     []Inner
}

type Funcs struct {
	Add   func(int, int) int
	Hello func() string
	Fail  func() (string, error)
	Join  func(string, ...string) string
	Nil   func() string
	Name  string
}

// Set is the inspection record's empty member record.
type Set struct{}

// Health has the shape of the inspection record's health check.
type Health struct {
	Test     []string
	Interval time.Duration
	Timeout  time.Duration
	Retries  int
}

// Timing holds durations as the inspection record has them, and in the
// other shapes a template can meet them in.
type Timing struct {
	Health     *Health
	D          time.Duration
	Zero       time.Duration
	Neg        time.Duration
	Sub        time.Duration
	Min        time.Duration
	Max        time.Duration
	List       []time.Duration
	ByName     map[string]time.Duration
	ByLength   map[time.Duration]string
	Ptr        *time.Duration
	NilPtr     *time.Duration
	Volumes    map[string]Set
	NilVolumes map[string]Set
}
