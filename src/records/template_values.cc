/*
 * Presents image, token and inspection records to the template engine as values with Go-style type
 * and field names. List items and tokens are wrapped as views: a type descriptor, the record's
 * address and a function that fetches a field by index. Inspections are built up front as a tree
 * of values, with absent parts turned into typed nils. In both forms a field is known by its
 * position, so the names in a descriptor and the code that supplies the values must keep the same
 * order.
 */
#include "records/template_values.h"

#include "gotemplate/duration.h"

namespace stowbay::records {
namespace {

using gotemplate::BasicType;
using gotemplate::Kind;
using gotemplate::Type;
using gotemplate::Value;

// Passed along with 64-bit fields such as times and sizes; counts go through Value::Int without
// it.
const Type* Int64() { return BasicType(Kind::Int64); }

// The descriptor is created on the first call and kept for the life of the process, so later calls
// return the same pointer. The other descriptor functions below do the same.
const Type* SecurityStatusType() {
  static const Type* type = gotemplate::StructType("types.SecurityStatus", {"Status", "IssueCount", "ExemptionCount"});
  return type;
}

// The position of a name here is the index that ImageListItemField receives: "Repository" is 0 and
// "SecurityStatus" is 6.
const Type* ImageListItemType() {
  static const Type* type = gotemplate::StructType(
      "types.ImageListItem", {"Repository", "Tag", "Digest", "Created", "Size", "Namespace", "SecurityStatus"});
  return type;
}

// The trailing underscore keeps the function apart from the record type TokenListType, which this
// code also uses.
const Type* TokenListType_() {
  static const Type* type = gotemplate::StructType("types.TokenListType", {"ID", "Expiry", "ReadOnly", "Description"});
  return type;
}

// Receives the record as an untyped pointer, so it must be paired with the descriptor for
// SecurityStatus; a different record behind the pointer would be misread. The last field is the
// default case, which gives every path a return value.
Value SecurityStatusField(const void* object, std::size_t index) {
  const auto& status = *static_cast<const SecurityStatus*>(object);
  switch (index) {
    case 0:
      return Value::StringView(status.Status);
    case 1:
      return Value::Int(status.IssueCount);
    default:
      return Value::Int(status.ExemptionCount);
  }
}

// Adding a field means a new name in the descriptor and a new case at the same index. The default
// case answers for index 6, so a name appended without its case would show the security status.
Value ImageListItemField(const void* object, std::size_t index) {
  const auto& item = *static_cast<const ImageListItem*>(object);
  switch (index) {
    case 0:
      return Value::StringView(item.Repository);
    case 1:
      return Value::StringView(item.Tag);
    case 2:
      return Value::StringView(item.Digest);
    case 3:
      return Value::Int(item.Created, Int64());
    case 4:
      return Value::Int(item.Size, Int64());
    case 5:
      return Value::StringView(item.Namespace);
    default:
      // The nested view gets the address of a member inside the item, so it depends on the same
      // item staying alive.
      return Value::StructView(SecurityStatusType(), &item.SecurityStatus, SecurityStatusField);
  }
}

// Index 3, the description, is the default case.
Value TokenField(const void* object, std::size_t index) {
  const auto& token = *static_cast<const TokenListType*>(object);
  switch (index) {
    case 0:
      return Value::StringView(token.ID);
    case 1:
      return Value::Int(token.Expiry, Int64());
    case 2:
      return Value::Bool(token.ReadOnly);
    default:
      return Value::StringView(token.Description);
  }
}

// The inspection record's nested shapes.

const Type* StringSlice() {
  static const Type* type = gotemplate::SliceOf(BasicType(Kind::String));
  return type;
}

// A struct without fields: in the maps that use it the keys carry the information, as in a Go set.
const Type* SetType() {
  static const Type* type = gotemplate::StructType("inspect.Set", {});
  return type;
}

const Type* SetMap() {
  static const Type* type = gotemplate::MapOf(BasicType(Kind::String), SetType());
  return type;
}

const Type* LabelMap() {
  static const Type* type = gotemplate::MapOf(BasicType(Kind::String), BasicType(Kind::String));
  return type;
}

// One option entry per name, matched by position: the first part is the JSON name, left empty to
// keep the field's own, and the second drops the field from JSON when it is empty.
const Type* HealthConfigType() {
  static const Type* type =
      gotemplate::StructType("inspect.HealthConfig", {"Test", "Interval", "Timeout", "Retries"},
                             {{"", true}, {"", true}, {"", true}, {"", true}});
  return type;
}

// Three lists depend on one order: the names, the JSON options and the values in ConfigValue. An
// empty pair of braces keeps the place of a field without options; "ExposedPorts" is the seventh
// name, so its option is the seventh entry. Inserting a field means changing all three at the same
// position.
const Type* ConfigType() {
  static const Type* type = gotemplate::StructType(
      "inspect.Config",
      {"Hostname", "Domainname", "User", "AttachStdin", "AttachStdout", "AttachStderr", "ExposedPorts", "Tty",
       "OpenStdin", "StdinOnce", "Env", "Cmd", "Healthcheck", "ArgsEscaped", "Image", "Volumes", "WorkingDir",
       "Entrypoint", "NetworkDisabled", "MacAddress", "OnBuild", "Labels", "StopSignal", "StopTimeout", "Shell"},
      // JSON: ExposedPorts, Healthcheck, ArgsEscaped, NetworkDisabled, MacAddress, StopSignal, StopTimeout and
      // Shell are left out when empty.
      {{}, {}, {}, {}, {}, {}, {"", true}, {}, {}, {}, {}, {}, {"", true}, {"", true}, {}, {}, {}, {}, {"", true},
       {"", true}, {}, {}, {"", true}, {"", true}, {"", true}});
  return type;
}

const Type* RootFSType() {
  static const Type* type =
      gotemplate::StructType("inspect.RootFS", {"Type", "Layers", "BaseLayer"}, {{}, {"", true}, {"", true}});
  return type;
}

// The name "ID" is what a template uses, while JSON shows "Id". The order here must match the
// values listed in the last ToTemplateValue.
const Type* ImageInspectionType() {
  static const Type* type = gotemplate::StructType(
      "inspect.ImageInspection",
      {"ID", "Parent", "Comment", "Created", "Container", "ContainerConfig", "DockerVersion", "Author", "Config",
       "Architecture", "Os", "OsVersion", "Size", "VirtualSize", "RootFS"},
      // JSON: ID is "Id"; OsVersion and RootFS are left out when empty.
      {{"Id"}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"", true}, {}, {}, {"", true}});
  return type;
}

// An absent list becomes a nil slice and an empty one a slice without elements, so the difference
// in the record is still there in the value.
Value Strings(const std::optional<std::vector<std::string>>& list) {
  if (!list) return Value::NilSlice(StringSlice());
  std::vector<Value> elements;
  elements.reserve(list->size());
  for (const std::string& text : *list) elements.push_back(Value::String(text));
  return Value::Slice(StringSlice(), std::move(elements));
}

// Turns each key into an entry whose value is an empty struct. Entries follow the sort order of
// the std::map, and an absent set stays distinct from an empty one.
Value Sets(const std::optional<std::map<std::string, Set>>& sets) {
  if (!sets) return Value::NilMap(SetMap());
  std::vector<std::pair<Value, Value>> entries;
  for (const auto& [key, member] : *sets) entries.emplace_back(Value::String(key), Value::Struct(SetType(), {}));
  return Value::Map(SetMap(), std::move(entries));
}

// Like Sets, but with a text as the value of each entry.
Value Labels(const std::optional<std::map<std::string, std::string>>& labels) {
  if (!labels) return Value::NilMap(LabelMap());
  std::vector<std::pair<Value, Value>> entries;
  for (const auto& [key, text] : *labels) entries.emplace_back(Value::String(key), Value::String(text));
  return Value::Map(LabelMap(), std::move(entries));
}

// An absent health check becomes a nil of the pointer type, so its type is known even without a
// value.
Value Health(const std::optional<HealthConfig>& health) {
  const Type* pointer = gotemplate::PointerTo(HealthConfigType());
  if (!health) return Value::NilPointer(pointer);
  // Values follow the order of the names in HealthConfigType. Interval and Timeout are wrapped as
  // durations, while Retries is a plain number.
  return Value::Pointer(pointer, Value::Struct(HealthConfigType(),
                                               {Strings(health->Test), gotemplate::Duration(health->Interval),
                                                gotemplate::Duration(health->Timeout),
                                                Value::Int(health->Retries)}));
}

// Serves both configurations of an inspection, and either may be absent independently of the
// other.
Value ConfigValue(const std::optional<Config>& config) {
  const Type* pointer = gotemplate::PointerTo(ConfigType());
  if (!config) return Value::NilPointer(pointer);
  const Config& c = *config;
  // The stop timeout is a pointer to a number, which keeps an explicit 0 apart from a timeout that
  // was not set.
  const Type* int_pointer = gotemplate::PointerTo(BasicType(Kind::Int));
  Value stop_timeout = c.StopTimeout ? Value::Pointer(int_pointer, Value::Int(*c.StopTimeout))
                                     : Value::NilPointer(int_pointer);
  // The 25 values must stand in the order of the names in ConfigType. Many neighbours have the
  // same kind, such as the three attach flags, so a swap would compile and show a value under the
  // wrong name.
  return Value::Pointer(
      pointer,
      Value::Struct(ConfigType(),
                    {Value::String(c.Hostname), Value::String(c.Domainname), Value::String(c.User),
                     Value::Bool(c.AttachStdin), Value::Bool(c.AttachStdout), Value::Bool(c.AttachStderr),
                     Sets(c.ExposedPorts), Value::Bool(c.Tty), Value::Bool(c.OpenStdin), Value::Bool(c.StdinOnce),
                     Strings(c.Env), Strings(c.Cmd), Health(c.Healthcheck), Value::Bool(c.ArgsEscaped),
                     Value::String(c.Image), Sets(c.Volumes), Value::String(c.WorkingDir), Strings(c.Entrypoint),
                     Value::Bool(c.NetworkDisabled), Value::String(c.MacAddress), Strings(c.OnBuild),
                     Labels(c.Labels), Value::String(c.StopSignal), stop_timeout, Strings(c.Shell)}));
}

// The layers may be absent on their own: a present root can still hold a nil slice.
Value RootFSValue(const std::optional<RootFS>& root) {
  const Type* pointer = gotemplate::PointerTo(RootFSType());
  if (!root) return Value::NilPointer(pointer);
  return Value::Pointer(pointer, Value::Struct(RootFSType(), {Value::String(root->Type), Strings(root->Layers),
                                                              Value::String(root->BaseLayer)}));
}

}  // namespace

// Wraps the item by address instead of building its fields, so keep the item alive and in place
// while the value is in use.
Value ToTemplateValue(const ImageListItem& item) {
  return Value::StructView(ImageListItemType(), &item, ImageListItemField);
}

// Takes the token by address as well, with the same demand on its lifetime.
Value ToTemplateValue(const TokenListType& token) { return Value::StructView(TokenListType_(), &token, TokenField); }

// Builds the whole tree at once, unlike the two views above. The configurations and the root file
// system become pointers, nil where the record has none, and the two sizes are marked as 64-bit.
Value ToTemplateValue(const ImageInspection& image) {
  return Value::Struct(ImageInspectionType(),
                       {Value::String(image.ID), Value::String(image.Parent), Value::String(image.Comment),
                        Value::String(image.Created), Value::String(image.Container),
                        ConfigValue(image.ContainerConfig), Value::String(image.DockerVersion),
                        Value::String(image.Author), ConfigValue(image.Config), Value::String(image.Architecture),
                        Value::String(image.Os), Value::String(image.OsVersion), Value::Int(image.Size, Int64()),
                        Value::Int(image.VirtualSize, Int64()), RootFSValue(image.RootFS)});
}

}  // namespace stowbay::records
