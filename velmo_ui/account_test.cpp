#include "velmo_ui/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmo_ui::account {
namespace {

velmo_api_client::Client client(const std::optional<std::string>& token) {
  auto c = velmo_api_client::Client::create("http://127.0.0.1:8787", token, {});
  if (!c) std::abort();
  return *c;
}

TEST(SharedClient, CopiesShareOneClientThatASignInReplaces) {
  SharedClient shared(client(std::nullopt));
  SharedClient account_thread = shared;
  const velmo_api_client::Client taken_by_a_call = shared.current();

  account_thread.replace(client("velm_token"));
  EXPECT_EQ(shared.current().token(), "velm_token");
  EXPECT_EQ(taken_by_a_call.token(), std::nullopt);  // a call under way keeps its copy

  shared.replace(client(std::nullopt));
  EXPECT_EQ(account_thread.current().token(), std::nullopt);
}

TEST(SharedClient, TakesCopiesWhileAnotherThreadReplacesIt) {
  SharedClient shared(client("a"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> odd{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto token = shared.current().token();
        if (token != "a" && token != "b") ++odd;
      }
    });
  }
  for (int i = 0; i < 200; ++i) shared.replace(client(i % 2 ? "a" : "b"));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace velmo_ui::account
