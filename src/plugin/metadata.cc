/*
 * Turns the plugin's metadata records into one JSON string for the host and lists the names a
 * record goes by. ToJSON drives a single JSONWriter through one Write overload per record type,
 * and the list template calls back into those overloads for its elements. Keys are spelled out by
 * hand, so a new struct field reaches the host only when its Key and value are added here.
 */
#include "plugin/metadata.h"

#include "base/json_string.h"

namespace stowbay::plugin {
namespace {

// Each Key must be followed by exactly one value and each Begin closed by its own End; the writer
// keeps no stack of open brackets.
class JSONWriter {
 public:
  // Room for the whole metadata answer in any locale, so that building it
  // never copies what is written so far.
  JSONWriter() { out_.reserve(64 * 1024); }

  void String(std::string_view text) { base::AppendJsonString(out_, text); }

  void Key(std::string_view key) {
    Separate();
    String(key);
    out_ += ':';
    after_key_ = true;
  }
  // Pass text as a string_view: a bare literal would choose the bool overload and be written as
  // true.
  void Value(std::string_view text) {
    Separate();
    String(text);
  }
  void Value(bool on) {
    Separate();
    out_ += on ? "true" : "false";
  }
  void Value(int64_t number) {
    Separate();
    out_ += std::to_string(number);
  }
  void Null() {
    Separate();
    out_ += "null";
  }
  void Begin(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
  }
  // The closed value is itself an element of whatever encloses it, so the next sibling needs a
  // comma. This is why one flag is enough for all nesting levels.
  void End(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string Take() { return std::move(out_); }

 private:
  // Writes the comma due before a key or value. A value right after its key gets none, nor does
  // the first item in a bracket: for [1,2], Begin sets first_, 1 clears it and 2 gets the comma.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

void Write(JSONWriter& w, const VersionType& version) {
  w.Begin('{');
  w.Key("Major");
  w.Value(version.Major);
  w.Key("Minor");
  w.Value(version.Minor);
  w.Key("Build");
  w.Value(version.Build);
  w.End('}');
}

void Write(JSONWriter& w, const std::string& text) { w.Value(std::string_view(text)); }

void Write(JSONWriter& w, const Flag& flag) {
  w.Begin('{');
  w.Key("Name");
  Write(w, flag.Name);
  w.Key("Description");
  Write(w, flag.Description);
  w.Key("HasValue");
  w.Value(flag.HasValue);
  w.Key("Hidden");
  w.Value(flag.Hidden);
  w.End('}');
}

// An absent list gives null, an empty one []. The overloads for Command and Namespace are declared
// further down and are found by argument-dependent lookup when the template is instantiated.
template <typename T>
void Write(JSONWriter& w, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.Begin('[');
  for (const T& item : *list) Write(w, item);
  w.End(']');
}

void Write(JSONWriter& w, const Command& command) {
  w.Begin('{');
  w.Key("Namespace");
  Write(w, command.Namespace);
  w.Key("Name");
  Write(w, command.Name);
  w.Key("Alias");
  Write(w, command.Alias);
  w.Key("Aliases");
  Write(w, command.Aliases);
  w.Key("Description");
  Write(w, command.Description);
  w.Key("Usage");
  Write(w, command.Usage);
  w.Key("Flags");
  Write(w, command.Flags);
  w.Key("Hidden");
  w.Value(command.Hidden);
  w.End('}');
}

void Write(JSONWriter& w, const Namespace& ns) {
  w.Begin('{');
  w.Key("ParentName");
  Write(w, ns.ParentName);
  w.Key("Name");
  Write(w, ns.Name);
  w.Key("Aliases");
  Write(w, ns.Aliases);
  w.Key("Description");
  Write(w, ns.Description);
  w.End('}');
}

std::vector<std::string> NameThenAliases(const std::string& name,
                                         const std::optional<std::vector<std::string>>& aliases) {
  std::vector<std::string> names{name};
  if (aliases) names.insert(names.end(), aliases->begin(), aliases->end());
  return names;
}

}  // namespace

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

// An absent and an empty Aliases count the same here, unlike in the JSON. Once Aliases has an
// element, Alias is left out of the result.
std::vector<std::string> Command::NameAndAliases() const {
  if ((!Aliases || Aliases->empty()) && !Alias.empty()) return {Name, Alias};
  return NameThenAliases(Name, Aliases);
}

std::vector<std::string> Namespace::NameAndAliases() const { return NameThenAliases(Name, Aliases); }

std::vector<std::string> PluginMetadata::NameAndAliases() const { return NameThenAliases(Name, Aliases); }

std::string ToJSON(const PluginMetadata& metadata) {
  JSONWriter w;
  w.Begin('{');
  w.Key("Name");
  Write(w, metadata.Name);
  w.Key("Aliases");
  Write(w, metadata.Aliases);
  w.Key("Version");
  Write(w, metadata.Version);
  w.Key("MinCliVersion");
  Write(w, metadata.MinCliVersion);
  w.Key("Namespaces");
  Write(w, metadata.Namespaces);
  w.Key("Commands");
  Write(w, metadata.Commands);
  w.Key("SDKVersion");
  Write(w, metadata.SDKVersion);
  w.End('}');
  return w.Take();
}

}  // namespace stowbay::plugin
