/*
 * Answers the questions about values and types that template execution depends on: what a pointer
 * leads to, whether a value counts as true, and what stands for nil or zero. The functions decide
 * by kind and keep no state. CanBeNil accepts exactly the kinds for which ZeroOf gives a nil
 * value.
 */
#include "gotemplate/reflect.h"

namespace stowbay::gotemplate::internal {

Value Indirect(Value v, bool* is_nil) {
  *is_nil = false;
  while (v.IsValid() && (v.kind() == Kind::Pointer || v.kind() == Kind::Interface)) {
    if (v.IsNil()) {
      *is_nil = true;
      // The nil pointer itself comes back, not the invalid value, so the caller can still read its
      // type.
      return v;
    }
    v = v.Elem();
  }
  return v;
}

bool IsTrue(const Value& v) {
  // An invalid value has no kind to switch on, so it is settled first.
  if (!v.IsValid()) return false;
  switch (v.kind()) {
    case Kind::String:
    case Kind::Slice:
    case Kind::Map: return v.Len() > 0;
    case Kind::Bool: return v.AsBool();
    case Kind::Complex128: return v.Real() != 0 || v.Imag() != 0;
    case Kind::Func:
    case Kind::Pointer:
    case Kind::Interface: return !v.IsNil();
    case Kind::Float32:
    case Kind::Float64: return v.AsFloat() != 0;
    case Kind::Struct: return true;
    default:
      if (IsSignedKind(v.kind())) return v.AsInt() != 0;
      return v.AsUint() != 0;
  }
}

bool CanBeNil(const Type* t) {
  switch (t->kind) {
    case Kind::Pointer:
    case Kind::Map:
    case Kind::Slice:
    case Kind::Func:
    case Kind::Interface: return true;
    default: return false;
  }
}

Value ZeroOf(const Type* t) {
  switch (t->kind) {
    case Kind::Pointer: return Value::NilPointer(t);
    case Kind::Map: return Value::NilMap(t);
    case Kind::Slice: return Value::NilSlice(t);
    case Kind::Func: return Value::NilFunc(t);
    case Kind::Interface: return Value::NilInterface(t);
    case Kind::Bool: return Value::Bool(false);
    case Kind::String: return Value::String("", t);
    case Kind::Float32:
    case Kind::Float64: return Value::Float(0, t);
    case Kind::Complex128: return Value::Complex(0, 0);
    case Kind::Struct:
      // Only a struct without fields: types carry no field types to build
      // the zero values of fields from.
      return t->fields.empty() ? Value::Struct(t, {}) : Value();
    default:
      if (IsSignedKind(t->kind)) return Value::Int(0, t);
      if (IsUnsignedKind(t->kind)) return Value::Uint(0, t);
      return Value();
  }
}

// Keeps the low bits and reads them as the target kind: 300 becomes 44 for Uint8 and 200 becomes
// -56 for Int8. A kind without a case leaves x unchanged.
std::int64_t Truncate(std::int64_t x, Kind k) {
  switch (k) {
    case Kind::Int8: return static_cast<std::int8_t>(x);
    case Kind::Int16: return static_cast<std::int16_t>(x);
    case Kind::Int32: return static_cast<std::int32_t>(x);
    case Kind::Uint8: return static_cast<std::uint8_t>(x);
    case Kind::Uint16: return static_cast<std::uint16_t>(x);
    case Kind::Uint32: return static_cast<std::uint32_t>(x);
    default: return x;
  }
}

}  // namespace stowbay::gotemplate::internal
