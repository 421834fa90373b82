#include "kit/i18n/i18n.h"

#include <mutex>
#include <optional>

#include "kit/i18n/catalogues.h"
#include "kit/i18n/locale_choice.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::kit::i18n {
namespace {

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

std::string ChooseLocale(std::string_view locale) { return ClosestLocale(locale, KitCatalogues().locales); }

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
  // gets its parameters.
  return FillParameters(text, params);
}

}  // namespace stowbay::kit::i18n
