#include "lib/app/module.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/app/module_test_support.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::app {
namespace {

using shell::headless::HeadlessBackend;

TEST(ModuleList, AttachesInOrderAndDetachesEveryModuleInReverse) {
  struct Case {
    const char* what;
    shell::Status second_attach;
    std::vector<std::string> attach_log;
    shell::Status attached;
  };
  const Case cases[] = {
      {"all attach", {}, {"attach capture", "attach tray", "attach launch"}, {}},
      {"the tray fails",
       std::unexpected("no tray host"),
       {"attach capture", "attach tray"},
       std::unexpected("no tray host")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    {
      ModuleList modules;
      modules.add<RecordingModule>("capture", log);
      modules.add<RecordingModule>("tray", log, c.second_attach);
      modules.add<RecordingModule>("launch", log);
      HeadlessBackend backend;
      EXPECT_EQ(modules.attach(backend.app()), c.attached) << c.what;
      EXPECT_EQ(log, c.attach_log) << c.what;
      log.clear();
      // Every module lets go, attached or not.
      modules.detach();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"detach launch", "detach tray", "detach capture",
                                             "destroy launch", "destroy tray", "destroy capture"}))
        << c.what;
  }
}

}  // namespace
}  // namespace skivra::app
