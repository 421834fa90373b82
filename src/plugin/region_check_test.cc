/*
 * Runs the region bookkeeping against a fake with fixed answers and compares the log of its
 * writes.
 */
#include "plugin/region_check.h"

#include <gtest/gtest.h>

#include <string>

namespace stowbay::plugin {
namespace {

class RecordingSettings : public RegionSettings {
 public:
  RecordingSettings(bool stage, bool changed, bool international)
      : stage_(stage), changed_(changed), international_(international) {}
  bool IsStage() override { return stage_; }
  bool TwTargetChanged() override { return changed_; }
  bool UserSetInternational() override { return international_; }
  void EraseRegionOverride() override { calls += "erase;"; }
  void RememberHostRegion() override { calls += "remember;"; }
  // Both write methods append here, so "erase;remember;" proves the order as well as the calls.
  std::string calls;

 private:
  bool stage_, changed_, international_;
};

TEST(CheckInitialized, DropsOverrideOnlyAfterAHostRegionSwitch) {
  struct Case {
    const char* name;
    bool stage, changed, international;
    std::string calls;
  };
  // The staging row also reports a switch, so only the staging check can explain its empty log;
  // the second row isolates the unchanged region in the same way.
  const Case cases[] = {
      {"staging endpoint", true, true, false, ""},
      {"host region unchanged", false, false, false, ""},
      {"host region switched", false, true, false, "erase;remember;"},
      {"international override survives", false, true, true, "remember;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSettings settings(c.stage, c.changed, c.international);
    CheckInitialized(settings);
    EXPECT_EQ(settings.calls, c.calls);
  }
  // This only has to return: the class reports staging, so the first check ends the call.
  NoRegionSettings none;
  CheckInitialized(none);
}

}  // namespace
}  // namespace stowbay::plugin
