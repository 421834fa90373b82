/*
 * Looks up and runs the built-in functions of Go templates, such as index, printf and eq, on
 * dynamically typed values. FindBuiltin gives a function's parameter description, and CallBuiltin
 * picks the code by name, expecting the argument count and kinds to match that description
 * already. The helpers unwrap interface values, check kinds and bounds, then compute. A failure
 * leaves them as a thrown CallError holding the message, while a good result comes back as a new
 * Value. The ordering functions are all built from Lt and Eq, so a change to either affects
 * several names.
 */
#include "gotemplate/funcs.h"

#include <cstdint>
#include <span>

#include "gotemplate/escape.h"
#include "gotemplate/format.h"
#include "gotemplate/json.h"
#include "gotemplate/reflect.h"

namespace stowbay::gotemplate::internal {
namespace {

// Groups kinds that compare with each other whatever their width, so an int8 and an int64 are both
// Int. Invalid covers two cases: a missing value, and a kind outside the basic ones, such as a
// slice, map, pointer or struct.
enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

BasicKind BasicKindOf(const Value& v) {
  // Tested first, because the kind is only read from a valid value.
  if (!v.IsValid()) return BasicKind::Invalid;
  Kind k = v.kind();
  if (k == Kind::Bool) return BasicKind::Bool;
  if (IsSignedKind(k)) return BasicKind::Int;
  if (IsUnsignedKind(k)) return BasicKind::Uint;
  if (k == Kind::Float32 || k == Kind::Float64) return BasicKind::Float;
  if (k == Kind::Complex128) return BasicKind::Complex;
  if (k == Kind::String) return BasicKind::String;
  return BasicKind::Invalid;
}

// Go's evalArgs of the escaping functions: one string as is, else Sprint of
// the printable form of each argument. As when an action prints a value, a
// pointer is followed and a missing value reads "<no value>" (a string to
// Sprint, so no space is put next to it); a nil pointer stays as it is.
std::string EvalArgs(std::span<const Value> args) {
  // A lone string skips the formatting below. An argument holding a string inside an interface
  // does not match here and takes the longer path.
  if (args.size() == 1 && args[0].IsValid() && args[0].kind() == Kind::String) return std::string(args[0].AsString());
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& arg : args) {
    Value v = IndirectInterface(arg);
    if (v.IsValid() && v.kind() == Kind::Pointer) {
      bool is_nil;
      // The nil flag goes unread, because a nil pointer is meant to be printed as it stands.
      v = Indirect(v, &is_nil);
    }
    if (!v.IsValid()) {
      printable.push_back(Value::StringView("<no value>"));
    } else if (v.kind() == Kind::Func) {
      printable.push_back(arg);  // not printable: fmt prints it as it is
    } else {
      printable.push_back(std::move(v));
    }
  }
  std::string s;
  AppendSprint(s, printable);
  return s;
}

bool EqOther(const Value& a, const Value& b);
bool Comparable(const Value& v);
bool Identical(const Value& a, const Value& b);

// Follows pointers before measuring, so len works on a pointer to a slice. A nil pointer is
// rejected before the kind is examined. For a string the result counts bytes, as in Go.
Value Length(const Value& item_in) {
  if (!item_in.IsValid()) throw CallError{"reflect: call of reflect.Value.Type on zero Value"};
  bool is_nil;
  Value item = Indirect(item_in, &is_nil);
  if (is_nil) throw CallError{"len of nil pointer"};
  switch (item.kind()) {
    case Kind::Map:
    case Kind::Slice:
    case Kind::String: return Value::Int(static_cast<std::int64_t>(item.Len()));
    default: throw CallError{"len of type " + item.type()->name};
  }
}

// Turns a template argument into an offset from 0 to `cap` inclusive. The upper end is allowed
// because a slice bound may equal the length: with a cap of 3, the value 3 passes and 4 throws.
// Index, which needs an existing element, rejects the end itself.
std::int64_t IndexArg(const Value& index_in, std::size_t cap) {
  Value index = IndirectInterface(index_in);
  std::int64_t x;
  if (!index.IsValid()) throw CallError{"cannot index slice/array with nil"};
  if (IsSignedKind(index.kind())) {
    x = index.AsInt();
  } else if (IsUnsignedKind(index.kind())) {
    // An unsigned value too large for int64 turns negative here and is caught by the range check
    // below; 2^64-1 is reported as index -1.
    x = static_cast<std::int64_t>(index.AsUint());
  } else {
    throw CallError{"cannot index slice/array with type " + index.type()->name};
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) throw CallError{"index out of range: " + std::to_string(x)};
  return x;
}

// Fits a value to the type a parameter or map key needs. Nil becomes the zero value of a type that
// can be nil, an assignable value passes unchanged, and integers convert among themselves.
// Everything else throws, so an integer is not turned into a float or a string.
Value PrepareArg(Value value, const Type* arg_type) {
  if (!value.IsValid()) {
    if (!CanBeNil(arg_type)) throw CallError{"value is nil; should be of type " + arg_type->name};
    value = ZeroOf(arg_type);
  }
  // Comes before the integer conversion so that an assignable value keeps its own type, for
  // example when the target is an interface.
  if (AssignableTo(value.type(), arg_type)) return value;
  if (IsIntKind(value.kind()) && IsIntKind(arg_type->kind)) {
    if (IsSignedKind(arg_type->kind)) {
      std::int64_t x = IsSignedKind(value.kind()) ? value.AsInt() : static_cast<std::int64_t>(value.AsUint());
      // Conversion wraps and does not report overflow: 300 passed for an int8 becomes 44.
      return Value::Int(Truncate(x, arg_type->kind), arg_type);
    }
    std::uint64_t x = IsSignedKind(value.kind()) ? static_cast<std::uint64_t>(value.AsInt()) : value.AsUint();
    // The casts through int64 keep the bit pattern, since Truncate works on signed numbers.
    return Value::Uint(static_cast<std::uint64_t>(Truncate(static_cast<std::int64_t>(x), arg_type->kind)), arg_type);
  }
  throw CallError{"value has type " + value.type()->name + "; should be " + arg_type->name};
}

// Applies the indexes one after another, each to the result of the last, so index x 1 2 means
// x[1][2]. With no indexes the item itself is returned.
Value Index(const Value& item_in, std::span<const Value> indexes) {
  Value item = IndirectInterface(item_in);
  if (!item.IsValid()) throw CallError{"index of untyped nil"};
  for (const Value& index_in : indexes) {
    Value index = IndirectInterface(index_in);
    bool is_nil;
    // Done in every round, because an element reached by the previous index may itself be a
    // pointer or an interface.
    item = Indirect(item, &is_nil);
    if (is_nil) throw CallError{"index of nil pointer"};
    switch (item.kind()) {
      case Kind::Slice:
      case Kind::String: {
        std::int64_t x = IndexArg(index, item.Len());
        // IndexArg lets the length through as a valid bound, but no element lives there.
        if (static_cast<std::size_t>(x) == item.Len()) {
          throw CallError{item.kind() == Kind::String ? "reflect: string index out of range"
                                                      : "reflect: slice index out of range"};
        }
        if (item.kind() == Kind::String) {
          // Indexing a string yields a byte, not a character. The unsigned char cast keeps bytes
          // above 127 from turning negative.
          item = Value::Uint(static_cast<unsigned char>(item.AsString()[static_cast<std::size_t>(x)]),
                             BasicType(Kind::Uint8));
        } else {
          item = item.Index(static_cast<std::size_t>(x));
        }
        break;
      }
      case Kind::Map: {
        Value key = PrepareArg(index, item.type()->key);
        Value x = item.MapIndex(key);
        // A key that is absent gives the zero value of the element type, not an error, as a map
        // read does in Go.
        item = x.IsValid() ? x : ZeroOf(item.type()->elem);
        break;
      }
      default: throw CallError{"can't index item of type " + item.type()->name};
    }
  }
  return item;
}

// Cuts item[i:j] or item[i:j:k]. Unlike Index it unwraps an interface but does not follow
// pointers, so a pointer ends in the "can't slice" error.
Value Slice(const Value& item_in, std::span<const Value> indexes) {
  Value item = IndirectInterface(item_in);
  if (!item.IsValid()) throw CallError{"slice of untyped nil"};
  if (indexes.size() > 3) throw CallError{"too many slice indexes: " + std::to_string(indexes.size())};
  std::size_t cap;
  switch (item.kind()) {
    case Kind::String:
      if (indexes.size() == 3) throw CallError{"cannot 3-index slice a string"};
      cap = item.Len();
      break;
    case Kind::Slice: cap = item.Len(); break;
    default: throw CallError{"can't slice item of type " + item.type()->name};
  }
  // Defaults for omitted bounds: start at 0 and stop at the length. The third entry matters only
  // when three indexes are given.
  std::int64_t idx[3] = {0, static_cast<std::int64_t>(item.Len()), 0};
  // Each bound is checked against the cap on its own here; their order relative to each other is
  // checked next.
  for (std::size_t i = 0; i < indexes.size(); ++i) idx[i] = IndexArg(indexes[i], cap);
  if (idx[0] > idx[1]) {
    throw CallError{"invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1])};
  }
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    throw CallError{"invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2])};
  }
  if (item.kind() == Kind::String) {
    // For "hello" with bounds 1 and 3 this takes 2 bytes from offset 1, "el". Passing the item's
    // type keeps a named string type.
    return Value::String(std::string(item.AsString().substr(static_cast<std::size_t>(idx[0]),
                                                            static_cast<std::size_t>(idx[1] - idx[0]))),
                         item.type());
  }
  std::vector<Value> elems;
  for (std::int64_t i = idx[0]; i < idx[1]; ++i) elems.push_back(item.Index(static_cast<std::size_t>(i)));
  return Value::Slice(item.type(), std::move(elems));
}

// Calls a function value held in template data. The signature and argument count are checked
// first, then the arguments are converted, and only then is the function tested for nil, so an
// earlier mistake decides which message the user sees.
Value Call(const Value& fn_in, std::span<const Value> args) {
  Value fn = IndirectInterface(fn_in);
  if (!fn.IsValid()) throw CallError{"call of nil"};
  const Type* typ = fn.type();
  if (typ->kind != Kind::Func) throw CallError{"non-function of type " + typ->name};
  std::size_t nres = typ->results.size();
  // One result is accepted, or two if the second is an error.
  if (!(nres == 1 || (nres == 2 && typ->results[1] == ErrorType()))) {
    throw CallError{"function called with " + std::to_string(nres) + " args; should be 1 or 2"};
  }
  std::size_t num_in = typ->params.size();
  const Type* ddd = nullptr;
  if (typ->variadic) {
    // The variadic parameter may receive nothing, so only the ones before it are required. A
    // variadic type must have at least one parameter, or the subtraction would wrap.
    if (args.size() < num_in - 1) {
      throw CallError{"wrong number of args: got " + std::to_string(args.size()) + " want at least " +
                      std::to_string(num_in - 1)};
    }
    // The last parameter of a variadic function has a slice type; extra arguments are matched
    // against its element type.
    ddd = typ->params.back()->elem;
  } else if (args.size() != num_in) {
    throw CallError{"wrong number of args: got " + std::to_string(args.size()) + " want " + std::to_string(num_in)};
  }
  std::vector<Value> argv;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // For parameters (string, ...int) and three arguments, argument 0 is fitted to string and
    // arguments 1 and 2 to int. They stay separate entries in argv and are not packed into a
    // slice.
    const Type* arg_type = (!typ->variadic || i < num_in - 1) ? typ->params[i] : ddd;
    try {
      argv.push_back(PrepareArg(IndirectInterface(args[i]), arg_type));
    } catch (const CallError& e) {
      // Rethrown with the zero-based position, so the message tells which argument failed.
      throw CallError{"arg " + std::to_string(i) + ": " + e.message};
    }
  }
  if (fn.IsNil()) throw CallError{"reflect.Value.Call: call of nil function"};
  auto result = fn.Func()(argv);
  // An error returned by the function becomes a CallError, like the failures found before the
  // call.
  if (!result) throw CallError{result.error().message};
  return *result;
}

// True if the first argument equals at least one of the others. It stops at the first match, so eq
// 1 1 "a" is true, while eq 1 "a" 1 throws on the string before reaching the match.
bool Eq(const Value& arg1_in, std::span<const Value> arg2) {
  Value arg1 = IndirectInterface(arg1_in);
  if (arg2.empty()) throw CallError{"missing argument for comparison"};
  BasicKind k1 = BasicKindOf(arg1);
  for (const Value& arg_in : arg2) {
    Value arg = IndirectInterface(arg_in);
    BasicKind k2 = BasicKindOf(arg);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        // The sign is tested before the cast, since -1 cast to unsigned would equal 2^64-1.
        truth = arg1.AsInt() >= 0 && static_cast<std::uint64_t>(arg1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<std::uint64_t>(arg.AsInt());
      } else if (arg1.IsValid() && arg.IsValid()) {
        throw CallError{"incompatible types for comparison"};
      }
    } else {
      switch (k1) {
        case BasicKind::Bool: truth = arg1.AsBool() == arg.AsBool(); break;
        case BasicKind::Complex: truth = arg1.Real() == arg.Real() && arg1.Imag() == arg.Imag(); break;
        case BasicKind::Float: truth = arg1.AsFloat() == arg.AsFloat(); break;
        case BasicKind::Int: truth = arg1.AsInt() == arg.AsInt(); break;
        case BasicKind::String: truth = arg1.AsString() == arg.AsString(); break;
        case BasicKind::Uint: truth = arg1.AsUint() == arg.AsUint(); break;
        // Both sides are missing or of a non-basic kind, which need the nil and type rules of
        // EqOther.
        case BasicKind::Invalid: truth = EqOther(arg1, arg); break;
      }
    }
    if (truth) return true;
  }
  return false;
}

// eq for values that are not of a basic kind: nil-ness, then identity.
bool EqOther(const Value& a, const Value& b) {
  auto nil = [](const Value& v) {
    return !v.IsValid() || ((v.kind() == Kind::Pointer || v.kind() == Kind::Map || v.kind() == Kind::Slice ||
                             v.kind() == Kind::Func || v.kind() == Kind::Interface) &&
                            v.IsNil());
  };
  auto format = [](const char* verb, const Value& v) {
    std::string s;
    Value args[] = {v};
    AppendSprintf(s, verb, args);
    return s;
  };
  // With an untyped nil on one side there is no type to compare, so only nil-ness counts: a nil
  // map equals nil, a struct does not.
  if (!a.IsValid() || !b.IsValid()) return nil(a) == nil(b);
  if (a.type() != b.type()) {
    throw CallError{"non-comparable types " + format("%s", a) + ": " + a.type()->name + ", " + b.type()->name +
                    ": " + format("%v", b)};
  }
  // Must precede the Comparable test: it lets a slice, map or function be compared when either
  // side is nil, though two non-nil ones throw.
  if (nil(a) || nil(b)) return nil(a) == nil(b);
  if (!Comparable(b)) throw CallError{"non-comparable type " + format("%s", b) + ": " + b.type()->name};
  return Identical(a, b);
}

// Whether == is defined for the value. A struct is comparable only if each field is, so one slice
// nested deep inside rules out the whole.
bool Comparable(const Value& v) {
  switch (v.kind()) {
    case Kind::Slice:
    case Kind::Map:
    case Kind::Func: return false;
    case Kind::Struct:
      for (std::size_t i = 0; i < v.type()->fields.size(); ++i) {
        if (!Comparable(v.Field(i))) return false;
      }
      return true;
    default: return true;
  }
}

// Go's == on comparable values of one type.
bool Identical(const Value& a, const Value& b) {
  if (!a.IsValid() || !b.IsValid()) return a.IsValid() == b.IsValid();
  if (a.type() != b.type()) return false;
  switch (BasicKindOf(a)) {
    case BasicKind::Bool: return a.AsBool() == b.AsBool();
    case BasicKind::Complex: return a.Real() == b.Real() && a.Imag() == b.Imag();
    // Plain float equality: NaN differs from itself, also inside a struct.
    case BasicKind::Float: return a.AsFloat() == b.AsFloat();
    case BasicKind::Int: return a.AsInt() == b.AsInt();
    case BasicKind::String: return a.AsString() == b.AsString();
    case BasicKind::Uint: return a.AsUint() == b.AsUint();
    case BasicKind::Invalid: break;
  }
  // Pointers are equal when they lead to the same object; two separate objects with equal contents
  // are not.
  if (a.kind() == Kind::Pointer) return a.IsNil() || b.IsNil() ? a.IsNil() == b.IsNil() : &a.Elem() == &b.Elem();
  if (a.kind() == Kind::Interface) return true;
  if (a.kind() == Kind::Struct) {
    for (std::size_t i = 0; i < a.type()->fields.size(); ++i) {
      if (!Identical(a.Field(i), b.Field(i))) return false;
    }
    return true;
  }
  return false;
}

// The one ordering test, from which le, gt and ge are derived. Both arguments must be of a basic
// kind, and only signed and unsigned integers may be mixed.
bool Lt(const Value& arg1_in, const Value& arg2_in) {
  Value arg1 = IndirectInterface(arg1_in);
  BasicKind k1 = BasicKindOf(arg1);
  if (k1 == BasicKind::Invalid) throw CallError{"invalid type for comparison"};
  Value arg2 = IndirectInterface(arg2_in);
  BasicKind k2 = BasicKindOf(arg2);
  if (k2 == BasicKind::Invalid) throw CallError{"invalid type for comparison"};
  if (k1 != k2) {
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
      // A negative number is below every unsigned one, which settles the case before the cast
      // could make it huge.
      return arg1.AsInt() < 0 || static_cast<std::uint64_t>(arg1.AsInt()) < arg2.AsUint();
    }
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
      // The mirror case: nothing unsigned is below a negative number.
      return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<std::uint64_t>(arg2.AsInt());
    }
    throw CallError{"incompatible types for comparison"};
  }
  switch (k1) {
    case BasicKind::Bool:
    // Booleans and complex numbers can be tested for equality but have no order.
    case BasicKind::Complex: throw CallError{"invalid type for comparison"};
    case BasicKind::Float: return arg1.AsFloat() < arg2.AsFloat();
    case BasicKind::Int: return arg1.AsInt() < arg2.AsInt();
    case BasicKind::String: return arg1.AsString() < arg2.AsString();
    case BasicKind::Uint: return arg1.AsUint() < arg2.AsUint();
    default: return false;
  }
}

}  // namespace

// Returns a pointer into a static table, valid for the rest of the program and not to be freed, or
// null for an unknown name. The final flag is true where the last parameter may repeat.
const Builtin* FindBuiltin(std::string_view name) {
  static const Builtin kBuiltins[] = {
      {"and", {Param::Value, Param::Value}, true},
      {"call", {Param::Value, Param::Value}, true},
      {"html", {Param::Any}, true},
      {"index", {Param::Value, Param::Value}, true},
      {"slice", {Param::Value, Param::Value}, true},
      {"js", {Param::Any}, true},
      {"json", {Param::Any}, false},
      {"len", {Param::Value}, false},
      {"not", {Param::Value}, false},
      {"or", {Param::Value, Param::Value}, true},
      {"print", {Param::Any}, true},
      {"printf", {Param::String, Param::Any}, true},
      {"println", {Param::Any}, true},
      {"urlquery", {Param::Any}, true},
      {"eq", {Param::Value, Param::Value}, true},
      {"ge", {Param::Value, Param::Value}, false},
      {"gt", {Param::Value, Param::Value}, false},
      {"le", {Param::Value, Param::Value}, false},
      {"lt", {Param::Value, Param::Value}, false},
      {"ne", {Param::Value, Param::Value}, false},
  };
  for (const auto& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Runs the named function on evaluated arguments. Apart from the printing and escaping groups, the
// branches read a[0], and the ordering ones a[1], without checking the count. A name with no
// branch, which includes "and" and "or", ends in the throw.
Value CallBuiltin(std::string_view name, std::vector<Value>& a) {
  // The arguments after the first. An empty list is handled apart, because size() - 1 would wrap
  // to a huge length.
  std::span<const Value> rest(a.data() + (a.empty() ? 0 : 1), a.empty() ? 0 : a.size() - 1);
  if (name == "print" || name == "println" || name == "printf") {
    std::string s;
    if (name == "print") {
      AppendSprint(s, a);
    } else if (name == "println") {
      AppendSprintln(s, a);
    } else {
      AppendSprintf(s, a[0].AsString(), rest);
    }
    return Value::String(std::move(s));
  }
  if (name == "html" || name == "js" || name == "urlquery") {
    std::string in = EvalArgs(a);
    std::string s;
    if (name == "html") {
      HTMLEscape(s, in);
    } else if (name == "js") {
      JSEscape(s, in);
    } else {
      QueryEscape(s, in);
    }
    return Value::String(std::move(s));
  }
  if (name == "json") {
    std::string s;
    AppendJson(s, a[0]);
    return Value::String(std::move(s));
  }
  if (name == "not") return Value::Bool(!IsTrue(IndirectInterface(a[0])));
  if (name == "len") return Length(a[0]);
  if (name == "index") return Index(a[0], rest);
  if (name == "slice") return Slice(a[0], rest);
  if (name == "call") return Call(a[0], rest);
  if (name == "eq") return Value::Bool(Eq(a[0], rest));
  if (name == "ne") return Value::Bool(!Eq(a[0], rest));
  if (name == "lt") return Value::Bool(Lt(a[0], a[1]));
  // Lt runs first, so a type without an order throws here even if Eq would accept it.
  if (name == "le") return Value::Bool(Lt(a[0], a[1]) || Eq(a[0], std::span<const Value>(&a[1], 1)));
  if (name == "gt") return Value::Bool(!(Lt(a[0], a[1]) || Eq(a[0], std::span<const Value>(&a[1], 1))));
  if (name == "ge") return Value::Bool(!Lt(a[0], a[1]));
  throw CallError{"unknown function"};
}

}  // namespace stowbay::gotemplate::internal
