#include "kit/i18n/i18n.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/i18n/catalogues.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::kit::i18n {
namespace {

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
  std::string locale{kFallbackLocale};
  std::optional<Messages> messages;
};

State& GetState() {
  static State state;
  return state;
}

}  // namespace

std::string ChooseLocale(std::string_view locale) {
  if (locale.empty() || locale == kFallbackLocale) return std::string(kFallbackLocale);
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
    for (std::string_view kit_locale : KitCatalogues().locales) {
      if (Normalise(kit_locale).starts_with(*candidate)) return std::string(kit_locale);
    }
  }
  return std::string(kFallbackLocale);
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
    if (!state.messages) {
      // A missing or unreadable catalogue gives no messages, so every ID
      // shows as itself.
      auto loaded = KitCatalogues().Load(state.locale);
      state.messages = loaded ? std::move(loaded).value() : Messages{};
    }
    auto found = state.messages->find(id);
    text = found != state.messages->end() && !found->second.empty() ? found->second : std::string(id);
  }
  // The kit's IDs are its US English texts, so an ID shown as itself still
  // gets its parameters filled.
  return FillParameters(text, params);
}

}  // namespace stowbay::kit::i18n
