#include "plugin/metadata.h"

#include <cstdio>

namespace stowbay::plugin {
namespace {

// Return the length of the well-formed UTF-8 sequence at the start of `text`,
// or 0 when it is not well formed.
std::size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// A byte that JSONWriter::String copies unchanged.
bool IsPlainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

class JSONWriter {
 public:
  void String(std::string_view text) {
    out_ += '"';
    std::size_t i = 0;
    while (i < text.size()) {
      // Copy a run of characters that need no escape in one go: the metadata
      // answer is mostly plain text and is built on every host start-up.
      std::size_t plain = i;
      while (plain < text.size() && IsPlainASCII(static_cast<unsigned char>(text[plain]))) ++plain;
      if (plain > i) {
        out_.append(text.substr(i, plain - i));
        i = plain;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        switch (c) {
          case '"': out_ += "\\\""; break;
          case '\\': out_ += "\\\\"; break;
          case '\n': out_ += "\\n"; break;
          case '\r': out_ += "\\r"; break;
          case '\t': out_ += "\\t"; break;
          default:
            // "<", ">" and "&" are escaped so the text is safe inside HTML.
            if (c < 0x20 || c == '<' || c == '>' || c == '&') {
              char buffer[8];
              std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
              out_ += buffer;
            } else {
              out_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out_ += "\\ufffd";
        ++i;
        continue;
      }
      std::string_view sequence = text.substr(i, length);
      // Line and paragraph separators end JavaScript string literals.
      if (sequence == "\u2028") {
        out_ += "\\u2028";
      } else if (sequence == "\u2029") {
        out_ += "\\u2029";
      } else {
        out_ += sequence;
      }
      i += length;
    }
    out_ += '"';
  }

  void Key(std::string_view key) {
    Separate();
    String(key);
    out_ += ':';
    after_key_ = true;
  }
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
  void End(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string Take() { return std::move(out_); }

 private:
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
