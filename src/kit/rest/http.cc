#include "kit/rest/http.h"

namespace stowbay::kit::rest {

std::string Header::CanonicalKey(std::string_view name) {
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return key;
}

void Header::Add(std::string_view name, std::string value) {
  values_[CanonicalKey(name)].push_back(std::move(value));
}

void Header::Set(std::string_view name, std::string value) {
  values_[CanonicalKey(name)] = {std::move(value)};
}

void Header::Del(std::string_view name) { values_.erase(CanonicalKey(name)); }

bool Header::Has(std::string_view name) const { return values_.contains(CanonicalKey(name)); }

std::string Header::Get(std::string_view name) const {
  auto it = values_.find(CanonicalKey(name));
  if (it == values_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = values_.find(CanonicalKey(name));
  if (it == values_.end()) return {};
  return it->second;
}

base::Expected<void> CheckHeaderValues(const Header& header) {
  auto has_control = [](std::string_view text) {
    for (unsigned char c : text) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
  };
  for (const auto& [name, values] : header.All()) {
    bool bad = has_control(name);
    for (const std::string& value : values) bad = bad || has_control(value);
    // The value is not shown: it may be a credential.
    if (bad) return base::MakeError("invalid header field value for \"" + name + "\"");
  }
  return {};
}

}  // namespace stowbay::kit::rest
