// The window's account: the one service client that every call of the window shares, the model
// the agent runs with over it, and the "account" thread with its jobs (the sign-in check, the
// credits refresh, the device sign-in and the sign-out) together with the handle through which
// the window asks for them and hears their results. Web pages open on short "open page" threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "base/channel.h"
#include "base/clock.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/platform.h"
#include "velmo_api_client/settings.h"
#include "velmo_api_client/transport.h"
#include "velmo_core/agent/model.h"
#include "velmo_protocol/protocol.h"
#include "velmo_ui/account_messages.h"

namespace velmo_ui::account {

// Asks the window for a frame; callable from any thread.
using Repaint = std::function<void()>;
using velmo_api_client::device::Opener;

// The replaceable shared service client. Every call takes a copy at its start, so a sign-in or a
// sign-out that installs another client changes the calls that start afterwards and none under
// way. Copies of this handle share the one client; any thread may use them.
class SharedClient {
 public:
  explicit SharedClient(velmo_api_client::Client client);

  // A copy of the client as it is now.
  velmo_api_client::Client get() const;
  // Installs another client for the calls that start from now on.
  void set(velmo_api_client::Client client);

 private:
  struct State {
    explicit State(velmo_api_client::Client c) : client(std::move(c)) {}
    mutable std::shared_mutex lock;
    velmo_api_client::Client client;
  };
  std::shared_ptr<State> state_;
};

// The agent's model: each send takes the client current at that moment and runs the service
// model over it, so a sign-in during a call changes the next call only.
class LiveModel : public velmo_core::agent::model::Model {
 public:
  explicit LiveModel(SharedClient shared, velmo::Clock& clock = velmo::system_clock())
      : shared_(std::move(shared)), clock_(&clock) {}

  velmo::Result<velmo_core::agent::model::Reply, velmo_core::agent::model::ModelError> send(
      const velmo_protocol::AgentMessagesRequest& request, const velmo_core::agent::model::EventSink& on_event,
      const velmo_core::agent::model::Cancel& cancel) const override;

 private:
  SharedClient shared_;
  velmo::Clock* clock_;
};

//-----------------------------------------------------------------------------------------------
// [SECTION] The account thread
//-----------------------------------------------------------------------------------------------

// What the account side is built from at start-up.
struct AccountSetup {
  velmo_api_client::settings::Connection connection;
  velmo_protocol::ClientInfo client;          // the window's identity
  std::optional<std::string> settings_path;   // server.json; none without a support folder
  SharedClient shared;
  Opener opener;                              // opens an address in the browser
  std::shared_ptr<velmo_api_client::transport::Runtime> runtime;  // none: the process's
  velmo::Clock* clock = &velmo::system_clock();  // every wait of the account side
};

// How the account thread reaches the window: each update is followed by a repaint request.
struct Out {
  velmo::Channel<AccountUpdate>::Sender sender;
  Repaint repaint;

  // Sends, then asks for a repaint (also when the window has gone); false once it has.
  bool send(AccountUpdate update) const;
};

// The account thread's own state, handed to every job.
struct Account {
  explicit Account(AccountSetup s);

  AccountSetup setup;
  std::optional<std::int64_t> signed_in_at;  // seconds since 1970
  std::optional<std::string> token;          // the token in use
  bool recheck = false;                      // a sign-in asks for a check 10 s after it

  // Who is signed in: Account, SignedOutByServer or CheckFailed.
  AccountUpdate check() const;
  // Fresh credits: Credits, SignedOutByServer, or nothing when the call failed otherwise.
  std::optional<AccountUpdate> credits() const;
  // The device sign-in, sending its own updates; false once the window has gone.
  bool sign_in(const Out& out, const velmo::Cancel& cancel);
  // Revokes the tokens in use and stored, forgets them: SignedOut with any note.
  AccountUpdate sign_out();
  // Forgets the token here (state, server.json, the shared client); the notes of what failed.
  std::vector<std::string> forget_token();

 private:
  velmo::Clock& clock() const { return *setup.clock; }
  // A client for the settled server with this token and the time-outs of the one in use.
  velmo::Result<velmo_api_client::Client, velmo_api_client::Error> make_client(
      std::optional<std::string> token) const;
};

// After the last of a burst of credits requests, the refresh waits this long.
inline constexpr std::chrono::milliseconds kCreditsPause{1500};
// A failed check, or a sign-in that asks for one, brings a check after this long.
inline constexpr std::chrono::seconds kRecheckDelay{10};

// The body of the "account" thread: runs the jobs one after another until the handle goes.
void run(AccountSetup setup, velmo::Channel<Command>::Receiver commands, Out out);

// Opens a page of the web app, through a one-time signed-in link where one may be had; when the
// link fails the plain page opens and a line on standard error says why.
void open_page(const std::string& web, const velmo_protocol::ClientInfo& identity, const Opener& opener,
               const SharedClient& shared, const std::string& path);

// A failure of the link request as the standard-error line gives it: an unreadable answer
// without the piece of its body (which may hold the link); other failures unchanged.
std::string without_body(std::string_view failure);

// The window's handle on the account side. Dropping it cancels a sign-in under way; the account
// thread then ends by itself.
class AccountWorker {
 public:
  // Starts the "account" thread; the program stops when it cannot.
  static AccountWorker spawn(AccountSetup setup, Repaint repaint);

  AccountWorker(AccountWorker&&) noexcept;
  AccountWorker& operator=(AccountWorker&&) noexcept;
  ~AccountWorker();

  // Carries out one request; never blocks.
  void request(AccountRequest request);
  // The next waiting update, without blocking.
  std::optional<AccountUpdate> try_update();

 private:
  struct Inner;
  explicit AccountWorker(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace velmo_ui::account
