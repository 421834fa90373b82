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

}  // namespace stowbay::kit::rest
