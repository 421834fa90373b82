#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/configuration/core_config.h"
#include "kit/configuration/json_encoding.h"
#include "kit/configuration/test_support.h"
#include "platform/files.h"

namespace stowbay::kit::configuration {
namespace {

// Counts loads; slow enough that concurrent first uses overlap.
class CountingPersistor : public Persistor {
 public:
  explicit CountingPersistor(std::atomic<int>& loads) : loads_(loads) {}
  bool Exists() const override { return true; }
  base::Expected<void> Load(DataInterface& data) override {
    ++loads_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return data.Unmarshal(R"({"ConfigVersion": 3, "Region": "eu-de", "Target": "t"})");
  }
  base::Expected<void> Reread(DataInterface&) override { return base::MakeError("not kept"); }
  base::Expected<void> Save(const DataInterface&) override { return {}; }

 private:
  std::atomic<int>& loads_;
};

TEST(StoreConcurrency, ConcurrentFirstUsesLoadOnce) {
  std::atomic<int> cf_loads{0}, tw_loads{0};
  auto config = NewCoreConfigFromPersistor(std::make_unique<CountingPersistor>(cf_loads),
                                           std::make_unique<CountingPersistor>(tw_loads), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (config->CurrentRegion().Name != "eu-de") ++wrong;
      if (config->CFConfig().APIEndpoint() != "t") ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(tw_loads.load(), 1);
  EXPECT_EQ(cf_loads.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
}

// Two processes writing the same file while a third reads it: every read
// sees one whole file, never a torn or empty one.
TEST(StoreConcurrency, ReadersNeverSeeATornFile) {
  testing::TempDir dir;
  std::string file = dir.Path("config.json");
  auto first = NewCoreConfigFromPath(dir.Path("cf.json"), file, nullptr);
  auto second = NewCoreConfigFromPath(dir.Path("cf.json"), file, nullptr);
  first->IAMToken();  // creates the file
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // Read as the stores themselves read (sharing deletion on Windows).
      auto read = platform::ReadFile(file);
      std::string text = read ? *read : std::string();
      auto parsed = ParseJSON(text);
      if (!parsed || !parsed->contains("IAMToken")) ++torn;
    }
  });
  std::thread writer_a([&] {
    for (int i = 0; i < 100; ++i) first->SetIAMToken("Bearer " + std::string(4000, 'a'));
  });
  std::thread writer_b([&] {
    for (int i = 0; i < 100; ++i) second->SetAccount({"g", std::string(3000, 'b'), "o"});
  });
  writer_a.join();
  writer_b.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Two writers of the same file, each with a store of its own as two
// processes have, each setting its own key over and over: neither loses the
// other's last value.
TEST(StoreConcurrency, WritersOfDifferentKeysKeepEachOthersValues) {
  testing::TempDir dir;
  const std::string file = dir.Path("config.json");
  auto first = NewCoreConfigFromPath(dir.Path("cf.json"), file, nullptr);
  auto second = NewCoreConfigFromPath(dir.Path("cf.json"), file, nullptr);
  first->IAMToken();  // creates the file
  second->IAMToken();
  std::thread writer_a([&] {
    for (int i = 0; i < 50; ++i) first->SetIAMToken("Bearer a" + std::to_string(i));
  });
  std::thread writer_b([&] {
    for (int i = 0; i < 50; ++i) second->SetIAMRefreshToken("b" + std::to_string(i));
  });
  writer_a.join();
  writer_b.join();
  const auto saved = *ParseJSON(*platform::ReadFile(file));
  EXPECT_EQ(saved["IAMToken"], "Bearer a49");
  EXPECT_EQ(saved["IAMRefreshToken"], "b49");
}

}  // namespace
}  // namespace stowbay::kit::configuration
