#include "kit/i18n/i18n.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kit/i18n/catalogues.h"

namespace stowbay::kit::i18n {
namespace {

constexpr std::string_view kDefaultLocale = "en_US";

// The locales the kit has catalogues for, in the order they are matched.
constexpr std::string_view kKitLocales[] = {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT",
                                            "ja_JP", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"};

std::string Normalise(std::string_view locale) {
  std::string out(locale);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

struct State {
  std::mutex mutex;
  std::string locale{kDefaultLocale};
  std::optional<std::unordered_map<std::string, std::string>> messages;
};

State& GetState() {
  static State state;
  return state;
}

// Read the catalogue of `locale`; a missing or unreadable catalogue gives no
// messages, so every ID shows as itself.
std::unordered_map<std::string, std::string> LoadCatalogue(std::string_view locale) {
  std::unordered_map<std::string, std::string> messages;
  for (const EmbeddedCatalogue& catalogue : EmbeddedCatalogues()) {
    if (catalogue.locale != locale) continue;
    nlohmann::json entries = nlohmann::json::parse(catalogue.json, nullptr, /*allow_exceptions=*/false);
    if (!entries.is_array()) break;
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      auto id = entry.find("id");
      auto translation = entry.find("translation");
      if (id == entry.end() || translation == entry.end() || !id->is_string() || !translation->is_string()) continue;
      messages.emplace(id->get<std::string>(), translation->get<std::string>());
    }
    break;
  }
  return messages;
}

// Replace every "{{.Name}}" in `text` by its value in `params`, or by
// "<no value>" when it has none.
std::string Fill(std::string_view text, const std::map<std::string, std::string>& params) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find("{{", i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(open + 2, close - open - 2);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    bool is_field = inner.size() > 1 && inner[0] == '.' &&
                    std::all_of(inner.begin() + 1, inner.end(), [](char c) {
                      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                    });
    out.append(text.substr(i, open - i));
    if (is_field) {
      auto value = params.find(std::string(inner.substr(1)));
      out += value != params.end() ? value->second : "<no value>";
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    i = close + 2;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

std::string ChooseLocale(std::string_view locale) {
  if (locale.empty() || locale == kDefaultLocale) return std::string(kDefaultLocale);
  std::string tag = Normalise(locale);
  if (tag == "zh-cn" || tag == "zh-sg") tag = "zh-hans";
  if (tag == "zh-hk" || tag == "zh-tw") tag = "zh-hant";

  std::vector<std::string> candidates;
  for (std::size_t dash = tag.find('-'); dash != std::string::npos; dash = tag.find('-', dash + 1)) {
    candidates.push_back(tag.substr(0, dash));
  }
  candidates.push_back(tag);
  std::sort(candidates.begin(), candidates.end());

  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (candidate->empty()) continue;
    for (std::string_view kit_locale : kKitLocales) {
      if (Normalise(kit_locale).starts_with(*candidate)) return std::string(kit_locale);
    }
  }
  return std::string(kDefaultLocale);
}

void SetLocale(std::string_view locale) {
  std::string chosen = ChooseLocale(locale);
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  if (chosen == state.locale) return;
  state.locale = std::move(chosen);
  state.messages.reset();
}

std::string CurrentLocale() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.locale;
}

std::string T(std::string_view id, const std::map<std::string, std::string>& params) {
  State& state = GetState();
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    if (!state.messages) state.messages = LoadCatalogue(state.locale);
    auto found = state.messages->find(std::string(id));
    text = found != state.messages->end() && !found->second.empty() ? found->second : std::string(id);
  }
  return Fill(text, params);
}

}  // namespace stowbay::kit::i18n
