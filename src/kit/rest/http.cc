#include "kit/rest/http.h"

#include <algorithm>
#include <new>

namespace stowbay::kit::rest {
namespace {

// Below this a body grows as strings do; copying it costs little.
constexpr size_t kSmallBody = size_t{1} << 20;
// The most room taken ahead of the data in one step.
constexpr size_t kMaxRoomAhead = size_t{256} << 20;

}  // namespace

bool AppendWithinLimit(std::string& body, std::string_view chunk, size_t limit) {
  if (body.size() > limit || chunk.size() > limit - body.size()) return false;
  const size_t needed = body.size() + chunk.size();
  if (needed > body.capacity() && needed > kSmallBody) {
    // Room up front costs address space only until it is written to.
    try {
      body.reserve(std::min(limit, std::max(needed, body.size() + kMaxRoomAhead)));
    } catch (const std::bad_alloc&) {
      // Too much at once for this machine: grow the usual way below.
    }
  }
  body.append(chunk);
  return true;
}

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
