/*
 * Reconciles the remembered host region with the current one through RegionSettings, whose
 * context-backed version forwards to the service functions and holds only a reference, so the
 * context must outlive it.
 */
#include "plugin/region_check.h"

#include "kit/plugin/plugin_config.h"
#include "kit/plugin/plugin_context.h"
#include "service/regions.h"

namespace stowbay::plugin {

void CheckInitialized(RegionSettings& settings) {
  if (settings.IsStage()) return;
  if (!settings.TwTargetChanged()) return;
  if (!settings.UserSetInternational()) settings.EraseRegionOverride();
  // Also runs when an international override was kept; after a switch from A to B it stores B, so
  // later runs compare against B.
  settings.RememberHostRegion();
}

bool ContextRegionSettings::IsStage() { return service::IsStage(context_); }
bool ContextRegionSettings::TwTargetChanged() { return service::TwTargetChanged(context_); }
bool ContextRegionSettings::UserSetInternational() { return service::UserSetInternational(context_); }

void ContextRegionSettings::EraseRegionOverride() {
  (void)context_.PluginConfig().Erase(std::string(service::kRegionOverrideKey));
}

void ContextRegionSettings::RememberHostRegion() {
  service::SetConfig(service::kHostRegionKey, context_.CurrentRegion().Name, context_.PluginConfig());
}

}  // namespace stowbay::plugin
