// libFuzzer target: parse arbitrary text as a template and execute it, plain
// and HTML-escaped, over a record with every kind of value. Any crash, hang
// or sanitizer report is a bug; errors are expected and ignored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace {

using namespace stowbay::gotemplate;

// Builds the record the templates run over. Struct values are matched to field names by position,
// so a field added to a type needs its value at the same place in the list.
Value MakeData() {
  const Type* str = BasicType(Kind::String);
  const Type* inner_t = StructType("types.Inner", {"Name", "N", "Tags"});
  // The second tag ends in a byte that is not valid UTF-8, so printing the list meets broken text
  // too.
  Value tags = Value::Slice(SliceOf(str), {Value::String("x"), Value::String("y\xff")});
  Value inner = Value::Struct(inner_t, {Value::String("inner"), Value::Int(7), tags});
  Value map = Value::Map(MapOf(str, InterfaceType()),
                         {{Value::String("a"), Value::Int(1)},
                          {Value::String("b"), Value::NilInterface()},
                          {Value::String("c"), tags}});
  // The keys are an integer, a string and a float, so code that orders or looks up keys meets
  // mixed kinds.
  Value mixed = Value::Map(MapOf(InterfaceType(), str), {{Value::Int(1), Value::String("one")},
                                                         {Value::String("k"), Value::String("v")},
                                                         {Value::Float(2.5), Value::String("f")}});
  const Type* add_t = FuncType({BasicType(Kind::Int), BasicType(Kind::Int)}, {BasicType(Kind::Int)});
  Value add = Value::Func(add_t, [](std::span<const Value> a) -> stowbay::base::Expected<Value> {
    return Value::Int(a[0].AsInt() + a[1].AsInt());
  });
  const Type* t = StructType("types.Fuzz", {"S", "I", "U", "F", "B", "L", "M", "P", "N", "In", "Add", "Any", "X"});
  return Value::Struct(t, {Value::String("<hello> & 'w\"orld'+\x00"),
                           Value::Int(-42),
                           Value::Uint(255, BasicType(Kind::Uint8)),
                           Value::Float(3.25),
                           Value::Bool(true),
                           tags,
                           map,
                           Value::Pointer(PointerTo(inner_t), inner),
                           Value::NilPointer(PointerTo(inner_t)),
                           inner,
                           add,
                           Value::NilInterface(),
                           mixed});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and shared by all later ones; it is const, so each run starts from
  // the same record.
  static const Value kData = MakeData();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Escaping is an option given to Parse, so the text is parsed anew for each mode.
  for (Escaping escaping : {Escaping::None, Escaping::HTMLText}) {
    Options options;
    options.escaping = escaping;
    // The step limit ends templates that loop or call themselves without end, and the output limit
    // of 1 << 24 bytes (16 MiB) those that print too much.
    options.max_steps = 200000;
    options.max_output_bytes = 1 << 24;
    auto tmpl = Template::Parse("fuzz", text, options);
    // A refused text is an ordinary outcome, and the other mode still gets its turn.
    if (!tmpl) continue;
    std::string out;
    (void)tmpl->Execute(kData, out);
  }
  return 0;
}
