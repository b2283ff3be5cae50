#include "testing/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

// What a fresh socket gets for `act` on 127.0.0.1 at the port: 0, or the errno of the failure.
template <class Act>
int on_port(std::uint16_t port, Act act) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int result = act(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(sizeof addr)) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

// Refused, as a port where nothing listens; and no server, reusing addresses as the fake service
// does, can take it while it is held.
TEST(ClosedPort, RefusesConnectionsAndCannotBeTakenWhileHeld) {
  ClosedPort closed;
  EXPECT_EQ(closed.url(), "http://127.0.0.1:" + std::to_string(closed.port()));
  EXPECT_EQ(on_port(closed.port(), ::connect), ECONNREFUSED);
  EXPECT_EQ(on_port(closed.port(),
                    [](int fd, sockaddr* addr, socklen_t len) {
                      int one = 1;
                      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                      return ::bind(fd, addr, len);
                    }),
            EADDRINUSE);
}

}  // namespace
}  // namespace velmo::testing
