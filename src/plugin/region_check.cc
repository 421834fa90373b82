#include "plugin/region_check.h"

namespace stowbay::plugin {

void CheckInitialized(RegionSettings& settings) {
  if (settings.IsStage()) return;
  if (!settings.TwTargetChanged()) return;
  if (!settings.UserSetInternational()) settings.EraseRegionOverride();
  settings.RememberHostRegion();
}

}  // namespace stowbay::plugin
