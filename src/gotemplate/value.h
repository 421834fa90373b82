#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace stowbay::gotemplate {

// The kinds of value a template can see, after Go's reflect kinds.
enum class Kind : std::uint8_t {
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex128,
  String,
  Struct,
  Map,
  Slice,
  Pointer,
  Interface,  // only ever a nil interface: a non-nil one is its dynamic value
  Func,
};

struct Type;
class Value;

// How encoding/json writes a struct field: under `key` (the field's name when
// empty), and left out when its value is empty with `omit_empty`.
struct JsonTag {
  std::string key;
  bool omit_empty = false;
};

// A method of a defined type: what a template calls as {{.X.Name args}}, and
// what fmt asks for (a `String` method of type func() string makes the type a
// Stringer). `fn` receives the receiver and the converted arguments and
// returns the first result, or an error (Go's second, error result).
struct Method {
  std::string name;
  const Type* type;  // a func type, without the receiver
  std::function<base::Expected<Value>(const Value& receiver, std::span<const Value> args)> fn;
};

// A type descriptor. Types are interned and live for the whole process, so a
// `const Type*` is a cheap identity; build them once (e.g. in a function-local
// static) and reuse them for every record.
struct Type {
  Kind kind;
  std::string name;                  // Go's spelling, e.g. "types.ImageListItem"
  const Type* elem = nullptr;        // slice, map value, pointer target
  const Type* key = nullptr;         // map key
  std::vector<std::string> fields{};   // struct field names, in declared order
  std::vector<const Type*> params{};   // func parameters (last one variadic: a slice type)
  std::vector<const Type*> results{};  // func results: one value, optionally followed by "error"
  bool variadic = false;
  std::vector<Method> methods{};       // methods with value receivers
  std::vector<JsonTag> json{};         // struct fields' JSON tags, by index; none: every key is the field name

  // Return the index of struct field `name`, or -1.
  int FieldIndex(std::string_view name) const;
  // Return the method `name`, or null.
  const Method* FindMethod(std::string_view name) const;
};

namespace detail {
// All predeclared types, indexed by kind (Bool through String).
const Type* const* BasicTypeTable();
}  // namespace detail

// Predeclared types: bool, int, int64, uint8, float64, string, ...; `kind`
// must be a basic kind (Bool through String).
inline const Type* BasicType(Kind kind) {
  static const Type* const* table = detail::BasicTypeTable();
  return table[static_cast<int>(kind)];
}
// A defined type with a basic kind, e.g. NamedType("types.Status", Kind::String).
const Type* NamedType(std::string name, Kind kind);
// A defined type with a basic kind and methods. `methods` receives the new
// type, which their signatures may name; it runs once, when `name` is first
// declared with methods.
const Type* NamedType(std::string name, Kind kind, const std::function<std::vector<Method>(const Type* self)>& methods);
const Type* SliceOf(const Type* elem);
const Type* MapOf(const Type* key, const Type* elem);
const Type* PointerTo(const Type* elem);
// The empty interface, "interface {}".
const Type* InterfaceType();
// The predeclared "error" interface (only as a func result).
const Type* ErrorType();
// A struct type named `name` (e.g. "types.ImageListItem") with `fields` in order.
const Type* StructType(std::string name, std::vector<std::string> fields);
// The same with the JSON tags of its fields (`json` holds one per field).
const Type* StructType(std::string name, std::vector<std::string> fields, std::vector<JsonTag> json);
// A func type; a variadic func's last parameter is a slice type.
const Type* FuncType(std::vector<const Type*> params, std::vector<const Type*> results,
                     bool variadic = false);

// The callable behind a func value: receives converted arguments and returns
// the first result, or an error (Go's second, error result).
using Function = std::function<base::Expected<Value>(std::span<const Value>)>;

// Reads field `index` of a borrowed struct `object` (see Value::StructView).
using FieldGetter = Value (*)(const void* object, std::size_t index);

// A dynamic value as a template sees it: Go's reflect.Value for the shapes
// that plugin records have. Copying is cheap (scalars inline, the rest shared).
// A default-constructed Value is Go's invalid value ("<no value>").
class Value {
 public:
  Value() = default;

  static Value Bool(bool b, const Type* type = BasicType(Kind::Bool));
  static Value Int(std::int64_t i, const Type* type = BasicType(Kind::Int));
  static Value Uint(std::uint64_t u, const Type* type = BasicType(Kind::Uint));
  static Value Float(double f, const Type* type = BasicType(Kind::Float64));
  static Value Complex(double re, double im);
  static Value String(std::string s, const Type* type = BasicType(Kind::String));
  // A string that borrows `s`: valid only while the referenced bytes live
  // (e.g. a record field during one execution).
  static Value StringView(std::string_view s, const Type* type = BasicType(Kind::String));
  static Value Struct(const Type* type, std::vector<Value> fields);
  // A struct that reads its fields on demand from `object` through `getter`;
  // `object` must outlive every use of the value.
  static Value StructView(const Type* type, const void* object, FieldGetter getter);
  // A slice; `elems` may be empty. NilSlice is Go's nil slice.
  static Value Slice(const Type* type, std::vector<Value> elems);
  static Value NilSlice(const Type* type);
  // A map; entries are sorted by key here, as Go prints and ranges them.
  static Value Map(const Type* type, std::vector<std::pair<Value, Value>> entries);
  static Value NilMap(const Type* type);
  static Value Pointer(const Type* type, Value target);
  static Value NilPointer(const Type* type);
  // A nil interface value (e.g. a nil element of a []interface{}).
  static Value NilInterface(const Type* type = InterfaceType());
  static Value Func(const Type* type, Function fn);
  static Value NilFunc(const Type* type);

  bool IsValid() const { return type_ != nullptr; }
  const Type* type() const { return type_; }
  Kind kind() const { return type_->kind; }

  bool AsBool() const { return scalar_.b; }
  std::int64_t AsInt() const { return scalar_.i; }
  std::uint64_t AsUint() const { return scalar_.u; }
  double AsFloat() const { return scalar_.f; }
  double Real() const { return scalar_.c[0]; }
  double Imag() const { return scalar_.c[1]; }
  std::string_view AsString() const { return {scalar_.s.data, scalar_.s.size}; }

  // Pointer, map, slice, func, interface: whether it is nil.
  bool IsNil() const;
  // Length of a string (bytes), slice or map.
  std::size_t Len() const;
  // Element `i` of a slice (i < Len()).
  Value Index(std::size_t i) const;
  // Field `i` of a struct.
  Value Field(std::size_t i) const;
  // Map entries sorted by key.
  std::span<const std::pair<Value, Value>> MapEntries() const;
  // The map entry for `key`, or an invalid value.
  Value MapIndex(const Value& key) const;
  // The target of a non-nil pointer.
  const Value& Elem() const;
  // The callable of a non-nil func.
  const Function& Func() const;

 private:
  struct StringRef {
    const char* data;
    std::size_t size;
  };
  struct StructRef {
    const void* object;
    FieldGetter getter;
  };
  union Scalar {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    double c[2];
    StringRef s;
    StructRef view;
  };

  const Type* type_ = nullptr;
  Scalar scalar_{.c = {0, 0}};
  std::shared_ptr<const void> shared_;
};

// Order map keys as Go's fmt and text/template do: numbers numerically,
// strings byte-wise, false before true. Returns <0, 0 or >0.
int CompareKeys(const Value& a, const Value& b);

}  // namespace stowbay::gotemplate
