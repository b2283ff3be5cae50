#include "testing/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace velmo::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              ErrorOutput err, const std::string& folder) {
  int out[2];
  int errs[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (err == ErrorOutput::collect && ::pipe2(errs, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (err == ErrorOutput::silence)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (err == ErrorOutput::collect) posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = env;
  const std::vector<char*> argp = pointers(args);
  const std::vector<char*> envp = pointers(envs);
  Spawned child;
  const int rc = posix_spawnp(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (errs[1] >= 0) ::close(errs[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (errs[0] >= 0) ::close(errs[0]);
    return {};
  }
  child.out = out[0];
  child.err = errs[0];
  return child;
}

}  // namespace velmo::testing
