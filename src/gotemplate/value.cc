/*
 * Interns type descriptions and builds and reads the values that templates work on. The type
 * functions describe a type by a string key and get one shared Type per key from a table behind a
 * mutex, so equal types are equal pointers. A Value pairs such a pointer with an inline scalar and
 * a shared, type-erased payload; its kind tells the accessors which of them to read and what to
 * cast the payload to. Maps are sorted by CompareKeys when built, and lookup relies on that same
 * order.
 */
#include "gotemplate/value.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace stowbay::gotemplate {
namespace {

// All interned types, keyed by a description that identifies them.
struct TypeTable {
  // Recursive: declaring a type's methods interns the types they name.
  std::recursive_mutex mutex;
  // Points into storage; entries are not removed, so the pointers handed out stay usable.
  std::map<std::string, const Type*, std::less<>> by_key;
  std::deque<Type> storage;

  // Return the type interned under `key`, or intern `type` under it; a new
  // type then gets the methods `methods` gives for it, if any.
  const Type* Intern(const std::string& key, Type&& type,
                     const std::function<std::vector<Method>(const Type*)>* methods = nullptr) {
    // Held until the methods are set as well, so another thread cannot get a type whose methods
    // are still missing.
    std::lock_guard lock(mutex);
    auto it = by_key.find(key);
    // The type already there wins and the one passed in is dropped, so a key has to carry
    // everything that should tell two types apart.
    if (it != by_key.end()) return it->second;
    storage.push_back(std::move(type));
    Type* result = &storage.back();  // deque elements stay in place
    // Registered before the methods are made: a callback that asks for this same key finds the
    // type instead of interning it again without end.
    by_key.emplace(key, result);
    if (methods) result->methods = (*methods)(result);
    return result;
  }
};

TypeTable& Table() {
  static auto* table = new TypeTable;  // never destroyed: types outlive static destructors
  return *table;
}

const char* BasicName(Kind kind) {
  switch (kind) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Uintptr: return "uintptr";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Complex128: return "complex128";
    case Kind::String: return "string";
    default: return "?";
  }
}

// The address stands for the type in the keys of composite types. Names would not do, since two
// distinct types may share one, as NamedType with and without methods shows.
std::string Id(const Type* t) { return std::to_string(reinterpret_cast<std::uintptr_t>(t)); }

// The payload of a map value; entries are in CompareKeys order, set up by Value::Map.
struct MapData {
  std::vector<std::pair<Value, Value>> entries;
};

}  // namespace

// The position found is the index that Value::Field and a FieldGetter expect; -1 means there is no
// such field.
int Type::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into the interned type, whose method list is not changed after Intern has
// returned; null if the name is unknown.
const Method* Type::FindMethod(std::string_view name) const {
  for (const Method& method : methods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

namespace detail {
const Type* const* BasicTypeTable() {
  // Built once, on first use, and indexed by the Kind's number. Its size rests on String being the
  // last basic kind in the enum: one added after it would lie outside the table.
  static const auto* table = [] {
    auto* t = new const Type*[static_cast<int>(Kind::String) + 1];
    for (int k = 0; k <= static_cast<int>(Kind::String); ++k) {
      Kind kind = static_cast<Kind>(k);
      t[k] = Table().Intern(std::string("basic:") + BasicName(kind), Type{.kind = kind, .name = BasicName(kind)});
    }
    return t;
  }();
  return table;
}
}  // namespace detail

const Type* NamedType(std::string name, Kind kind) {
  // Made before the name is moved into the Type. The kind is not part of the key, so a name stands
  // for one type, with the kind it was first given.
  std::string key = "named:" + name;
  return Table().Intern(key, Type{.kind = kind, .name = std::move(name)});
}

const Type* NamedType(std::string name, Kind kind,
                      const std::function<std::vector<Method>(const Type* self)>& methods) {
  // A key of its own, so that the type without methods is another type.
  std::string key = "named+methods:" + name;
  // The callback runs just when the type is new; a later call with the same name returns the
  // existing type and its first set of methods.
  return Table().Intern(key, Type{.kind = kind, .name = std::move(name)}, &methods);
}

const Type* SliceOf(const Type* elem) {
  return Table().Intern("slice:" + Id(elem), Type{.kind = Kind::Slice, .name = "[]" + elem->name, .elem = elem});
}

const Type* MapOf(const Type* key, const Type* elem) {
  return Table().Intern("map:" + Id(key) + ":" + Id(elem),
                        Type{.kind = Kind::Map, .name = "map[" + key->name + "]" + elem->name, .elem = elem, .key = key});
}

const Type* PointerTo(const Type* elem) {
  return Table().Intern("ptr:" + Id(elem), Type{.kind = Kind::Pointer, .name = "*" + elem->name, .elem = elem});
}

const Type* InterfaceType() {
  // Kept in a static, so later calls skip the table and its lock. ErrorType does the same and has
  // the same kind, but is a separate type because its key differs.
  static const Type* t = Table().Intern("interface", Type{.kind = Kind::Interface, .name = "interface {}"});
  return t;
}

const Type* ErrorType() {
  static const Type* t = Table().Intern("error", Type{.kind = Kind::Interface, .name = "error"});
  return t;
}

const Type* StructType(std::string name, std::vector<std::string> fields) {
  return StructType(std::move(name), std::move(fields), {});
}

const Type* StructType(std::string name, std::vector<std::string> fields, std::vector<JsonTag> json) {
  // Name, field names and JSON tags all count: "x.T" with field A has the key "struct:x.T:A", and
  // the same name with other fields is another type.
  std::string key = "struct:" + name;
  for (const auto& f : fields) key += ":" + f;
  for (const auto& tag : json) {
    key += tag.omit_empty ? "|json,omitempty:" : "|json:";
    key += tag.key;
  }
  return Table().Intern(
      key, Type{.kind = Kind::Struct, .name = std::move(name), .fields = std::move(fields), .json = std::move(json)});
}

// Builds two strings side by side: the name as Go would print it, and a key made of type
// addresses. A variadic function's last parameter must be a slice type, as its elem is read for
// the name: a []int is shown as "...int".
const Type* FuncType(std::vector<const Type*> params, std::vector<const Type*> results, bool variadic) {
  std::string name = "func(";
  std::string key = "func:";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) name += ", ";
    if (variadic && i + 1 == params.size()) {
      name += "..." + params[i]->elem->name;
    } else {
      name += params[i]->name;
    }
    // The comma keeps neighbouring addresses from running together.
    key += Id(params[i]) + ",";
  }
  name += ")";
  // The colon parts parameters from results, so func(int) and func() int differ, and the dots part
  // func(...int) from func([]int), whose parameter lists are equal.
  key += variadic ? "...:" : ":";
  // One result stands bare, several get parentheses, and none adds nothing.
  if (results.size() == 1) {
    name += " " + results[0]->name;
  } else if (results.size() > 1) {
    name += " (";
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0) name += ", ";
      name += results[i]->name;
    }
    name += ")";
  }
  for (const Type* r : results) key += Id(r) + ",";
  return Table().Intern(key, Type{.kind = Kind::Func,
                                  .name = std::move(name),
                                  .params = std::move(params),
                                  .results = std::move(results),
                                  .variadic = variadic});
}

Value Value::Bool(bool b, const Type* type) {
  Value v;
  v.type_ = type;
  v.scalar_.b = b;
  return v;
}

// The number is stored as given, not narrowed to the width of the type, so callers pass one that
// fits.
Value Value::Int(std::int64_t i, const Type* type) {
  Value v;
  v.type_ = type;
  v.scalar_.i = i;
  return v;
}

Value Value::Uint(std::uint64_t u, const Type* type) {
  Value v;
  v.type_ = type;
  v.scalar_.u = u;
  return v;
}

Value Value::Float(double f, const Type* type) {
  Value v;
  v.type_ = type;
  v.scalar_.f = f;
  return v;
}

Value Value::Complex(double re, double im) {
  Value v;
  v.type_ = BasicType(Kind::Complex128);
  v.scalar_.c[0] = re;
  v.scalar_.c[1] = im;
  return v;
}

Value Value::String(std::string s, const Type* type) {
  Value v;
  v.type_ = type;
  auto owned = std::make_shared<const std::string>(std::move(s));
  // The view points into the string on the heap, which stays in place while the owner is moved,
  // and copies of the Value share it. It has to be taken before the move, which leaves owned null.
  v.scalar_.s = {owned->data(), owned->size()};
  v.shared_ = std::move(owned);
  return v;
}

// Sets no owner: the characters must outlive this value and its copies.
Value Value::StringView(std::string_view s, const Type* type) {
  Value v;
  v.type_ = type;
  v.scalar_.s = {s.data(), s.size()};
  return v;
}

Value Value::Struct(const Type* type, std::vector<Value> fields) {
  // One value per field, in the order of the type's field list, because Field looks them up by
  // position.
  SB_ASSERT(type->kind == Kind::Struct && fields.size() == type->fields.size());
  Value v;
  v.type_ = type;
  // The null getter marks a struct that owns its fields; Field tests it to choose between the two
  // forms.
  v.scalar_.view = {nullptr, nullptr};
  v.shared_ = std::make_shared<const std::vector<Value>>(std::move(fields));
  return v;
}

// Borrows the object, which must outlive the value and its copies. The getter runs at each Field
// call, so a read sees the record as it is then.
Value Value::StructView(const Type* type, const void* object, FieldGetter getter) {
  Value v;
  v.type_ = type;
  v.scalar_.view = {object, getter};
  return v;
}

Value Value::Slice(const Type* type, std::vector<Value> elems) {
  SB_ASSERT(type->kind == Kind::Slice);
  Value v;
  v.type_ = type;
  // Allocated even for an empty vector, which keeps an empty slice apart from NilSlice: both have
  // length 0, but only the nil one has no payload.
  v.shared_ = std::make_shared<const std::vector<Value>>(std::move(elems));
  return v;
}

Value Value::NilSlice(const Type* type) {
  Value v;
  v.type_ = type;
  return v;
}

Value Value::Map(const Type* type, std::vector<std::pair<Value, Value>> entries) {
  SB_ASSERT(type->kind == Kind::Map);
  // MapIndex searches by halves and ranges follow this order, so it is set once here. Keys should
  // be distinct: equal ones would both stay, and which of them a lookup finds would depend on the
  // sort.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return CompareKeys(a.first, b.first) < 0; });
  Value v;
  v.type_ = type;
  v.shared_ = std::make_shared<const MapData>(MapData{std::move(entries)});
  return v;
}

Value Value::NilMap(const Type* type) {
  Value v;
  v.type_ = type;
  return v;
}

Value Value::Pointer(const Type* type, Value target) {
  Value v;
  v.type_ = type;
  v.shared_ = std::make_shared<const Value>(std::move(target));
  return v;
}

Value Value::NilPointer(const Type* type) {
  Value v;
  v.type_ = type;
  return v;
}

Value Value::NilInterface(const Type* type) {
  Value v;
  v.type_ = type;
  return v;
}

Value Value::Func(const Type* type, Function fn) {
  Value v;
  v.type_ = type;
  // An empty function leaves the payload null and so equals NilFunc, which lets IsNil catch it
  // before a call.
  if (fn) v.shared_ = std::make_shared<const Function>(std::move(fn));
  return v;
}

Value Value::NilFunc(const Type* type) {
  Value v;
  v.type_ = type;
  return v;
}

// A null payload means nil just for these four kinds. A borrowed string or struct has none either
// and is not nil, while a value whose own kind is Interface stands for a nil one.
bool Value::IsNil() const {
  switch (kind()) {
    case Kind::Pointer:
    case Kind::Map:
    case Kind::Slice:
    case Kind::Func:
      return shared_ == nullptr;
    case Kind::Interface:
      return true;
    default:
      return false;
  }
}

std::size_t Value::Len() const {
  switch (kind()) {
    // Counts bytes, not runes.
    case Kind::String: return scalar_.s.size;
    case Kind::Slice:
      return shared_ ? static_cast<const std::vector<Value>*>(shared_.get())->size() : 0;
    case Kind::Map:
      return shared_ ? static_cast<const MapData*>(shared_.get())->entries.size() : 0;
    default: return 0;
  }
}

// No check is made: the value must be a slice that is not nil, and i must be below Len().
Value Value::Index(std::size_t i) const {
  return (*static_cast<const std::vector<Value>*>(shared_.get()))[i];
}

Value Value::Field(std::size_t i) const {
  // A borrowed struct is asked through its getter; otherwise the fields are in the payload.
  if (scalar_.view.getter) return scalar_.view.getter(scalar_.view.object, i);
  return (*static_cast<const std::vector<Value>*>(shared_.get()))[i];
}

// The span points into the shared payload, so it is valid while some Value still holds this map. A
// nil map gives an empty span, which MapIndex then handles like a missing key.
std::span<const std::pair<Value, Value>> Value::MapEntries() const {
  if (!shared_) return {};
  return static_cast<const MapData*>(shared_.get())->entries;
}

Value Value::MapIndex(const Value& key) const {
  auto entries = MapEntries();
  // Finds the first entry not below the key, which may be a larger one, so equality is tested
  // afterwards. Kinds must agree too: an int8 5 does not find an int 5. A miss returns an empty
  // Value().
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& entry, const Value& k) { return CompareKeys(entry.first, k) < 0; });
  if (it != entries.end() && CompareKeys(it->first, key) == 0) return it->second;
  return Value();
}

// The pointer must not be nil. The reference lasts as long as some Value shares the target.
const Value& Value::Elem() const { return *static_cast<const Value*>(shared_.get()); }

const Function& Value::Func() const { return *static_cast<const Function*>(shared_.get()); }

int CompareKeys(const Value& a, const Value& b) {
  // An invalid key sorts before a valid one: false minus true is -1, and two invalid keys give 0.
  if (!a.IsValid() || !b.IsValid()) return a.IsValid() - b.IsValid();
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  // Keys of an interface-keyed map may differ in kind: order by kind first.
  if (a.kind() != b.kind()) return cmp(static_cast<int>(a.kind()), static_cast<int>(b.kind()));
  switch (a.kind()) {
    case Kind::Bool: return cmp(a.AsBool(), b.AsBool());
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64: return cmp(a.AsInt(), b.AsInt());
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr: return cmp(a.AsUint(), b.AsUint());
    case Kind::Float32:
    case Kind::Float64: return cmp(a.AsFloat(), b.AsFloat());
    case Kind::String: return a.AsString().compare(b.AsString()) < 0 ? -1 : (a.AsString() == b.AsString() ? 0 : 1);
    default: return 0;
  }
}

}  // namespace stowbay::gotemplate
