#pragma once

namespace stowbay::kit::plugin {
class PluginContext;
}

namespace stowbay::plugin {

// The region bookkeeping `CheckInitialized` needs, over one context.
class RegionSettings {
 public:
  virtual ~RegionSettings() = default;

  // Whether the context's API endpoint is a staging endpoint.
  virtual bool IsStage() = 0;
  // Whether the host's target region differs from the one last remembered.
  virtual bool TwTargetChanged() = 0;
  // Whether the user's region override is "international".
  virtual bool UserSetInternational() = 0;
  // Erase the region override ("registry-config-region") from the plugin
  // settings; errors are ignored.
  virtual void EraseRegionOverride() = 0;
  // Remember the host's current region name
  // ("registry-config-orvanecloud-region"); errors are ignored.
  virtual void RememberHostRegion() = 0;
};

// Settings that report a staging endpoint, so that `CheckInitialized`
// changes nothing; used until the region functions are part of the build.
class NoRegionSettings : public RegionSettings {
 public:
  bool IsStage() override { return true; }
  bool TwTargetChanged() override { return false; }
  bool UserSetInternational() override { return false; }
  void EraseRegionOverride() override {}
  void RememberHostRegion() override {}
};

// The region bookkeeping of a real run: the region functions of the service
// client over `context`.
class ContextRegionSettings : public RegionSettings {
 public:
  explicit ContextRegionSettings(kit::plugin::PluginContext& context) : context_(context) {}
  bool IsStage() override;
  bool TwTargetChanged() override;
  bool UserSetInternational() override;
  void EraseRegionOverride() override;
  void RememberHostRegion() override;

 private:
  kit::plugin::PluginContext& context_;
};

// After the host user switched regions, drop the plugin's region override
// (unless it is "international") and remember the new host region. Nothing
// changes against a staging endpoint or when the host region is unchanged.
void CheckInitialized(RegionSettings& settings);

}  // namespace stowbay::plugin
