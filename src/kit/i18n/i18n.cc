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
  std::optional<Catalogue> catalogue;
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
  state.catalogue.reset();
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
    if (!state.catalogue) {
      // A missing or unreadable catalogue gives no messages, so every ID
      // shows as itself.
      auto opened = KitCatalogues().Open(state.locale);
      state.catalogue = opened ? std::move(opened).value() : Catalogue();
    }
    std::optional<std::string_view> found = state.catalogue->Find(id);
    text = found && !found->empty() ? std::string(*found) : std::string(id);
  }
  // The kit's IDs are its US English texts, so an ID shown as itself still
  // gets its parameters.
  return FillParameters(text, params);
}

}  // namespace stowbay::kit::i18n
