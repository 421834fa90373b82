#pragma once

#include <cstdint>

#include "gotemplate/value.h"

// What execution and the built-in functions ask of values, as Go's reflect
// answers it for text/template: kinds, indirection, truth, zero values and
// assignability.
namespace stowbay::gotemplate::internal {

inline bool IsSignedKind(Kind k) { return k >= Kind::Int && k <= Kind::Int64; }
inline bool IsUnsignedKind(Kind k) { return k >= Kind::Uint && k <= Kind::Uintptr; }
inline bool IsIntKind(Kind k) { return IsSignedKind(k) || IsUnsignedKind(k); }

// Go's indirect: follow pointers; stop at a nil one.
Value Indirect(Value v, bool* is_nil);

// Go's indirectInterface: a nil interface becomes the invalid value.
inline Value IndirectInterface(const Value& v) {
  if (v.IsValid() && v.kind() == Kind::Interface) return Value();
  return v;
}

// Go's isTrue; every kind in our model has a truth value.
bool IsTrue(const Value& v);

// Whether a value of type `t` may be nil.
bool CanBeNil(const Type* t);

// The zero value of `t`; invalid for a struct type with fields.
Value ZeroOf(const Type* t);

// Go's integer conversion to a narrower kind.
std::int64_t Truncate(std::int64_t x, Kind k);

// Assignability in our model: identical types, or anything to interface{}.
inline bool AssignableTo(const Type* from, const Type* to) { return from == to || to == InterfaceType(); }

}  // namespace stowbay::gotemplate::internal
