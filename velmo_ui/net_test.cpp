/*
 * Checks that Net::create starts two threads named "net" and installs its runtime as the current
 * one, and that a client call to a fake service succeeds on that runtime.
 */
#include "velmo_ui/net.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "testing/fake_service.h"
#include "velmo_api_client/client.h"

namespace velmo_ui::net {
namespace {

// Counts this process's threads by the name in each /proc/self/task entry's comm file, skipping
// "." and "..".
int threads_named(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    std::getline(f, comm);
    if (comm == name) ++n;
  }
  closedir(d);
  return n;
}

TEST(Net, StartsTwoNetThreadsThatCarryTheClientsCalls) {
  auto net = Net::create();
  ASSERT_TRUE(net.has_value()) << net.error();
  EXPECT_EQ((*net)->runtime()->threads(), 2u);
  // At least two, since other threads of the process may carry the same name.
  EXPECT_GE(threads_named("net"), 2);
  EXPECT_EQ(velmo_api_client::transport::Runtime::current(), (*net)->runtime());

  velmo::testing::FakeService service;  // (keeps the runtime installed above)
  auto client = velmo_api_client::Client::create(service.url(), std::nullopt, {});
  auto r = client->send("/v1/agent/messages", "velmo-window/0.9.2", std::nullopt, std::nullopt,
                        std::make_shared<const std::string>("{}"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->status(), 200);
  // The call leaves the installed runtime in place.
  EXPECT_EQ(velmo_api_client::transport::Runtime::current(), (*net)->runtime());
}

}  // namespace
}  // namespace velmo_ui::net
