/*
 * Runs the window's account work on a detached account thread. That thread owns an Account, takes
 * Commands from a channel, and sends AccountUpdate values back, calling repaint after each send.
 * AccountWorker is the window's side: request turns AccountRequests into commands, keeps the
 * Cancel of a pending sign-in, and opens pages on short detached threads, while try_update polls
 * for results. SharedClient holds one API client behind a shared lock, so sign-in and sign-out
 * replace the client that LiveModel and page opening read. Between commands the account thread
 * waits until the earlier of an optional recheck deadline and an optional credits deadline.
 */
#include "velmo_ui/account.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "base/text.h"
#include "velmo_api_client/account.h"
#include "velmo_api_client/defaults.h"
#include "velmo_api_client/device.h"
#include "velmo_core/agent/server_model.h"
#include "velmo_protocol/account.h"

namespace velmo_ui::account {

namespace device = velmo_api_client::device;
namespace settings = velmo_api_client::settings;
using velmo_api_client::Client;
using velmo_api_client::Error;

//-----------------------------------------------------------------------------------------------
// [SECTION] The shared client and the live model
//-----------------------------------------------------------------------------------------------

SharedClient::SharedClient(Client client) : state_(std::make_shared<State>(std::move(client))) {}

// Returns the client by value under the shared lock, so a caller keeps a working client even if
// set replaces it later. Copies of SharedClient share one State, so a set on any copy is seen by
// all.
Client SharedClient::get() const {
  std::shared_lock<std::shared_mutex> read(state_->lock);
  return state_->client;
}

void SharedClient::set(Client client) {
  std::unique_lock<std::shared_mutex> write(state_->lock);
  state_->client = std::move(client);
}

velmo::Result<velmo_core::agent::model::Reply, velmo_core::agent::model::ModelError> LiveModel::send(
    const velmo_protocol::AgentMessagesRequest& request, const velmo_core::agent::model::EventSink& on_event,
    const velmo_core::agent::model::Cancel& cancel) const {
  // A new server model is built for each call from the current client, so a call in flight keeps
  // the client it started with.
  return velmo_core::agent::model::ServerModel(shared_.get(), *clock_).send(request, on_event, cancel);
}

namespace {

//-----------------------------------------------------------------------------------------------
// [SECTION] Small helpers
//-----------------------------------------------------------------------------------------------

// Names the calling thread as the window's threads are named.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// One diagnostic line on standard error, written whole.
void diagnose(const std::string& text) {
  // The whole line is built first and written with one fwrite, then flushed.
  std::string line = "velmo-window: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The service refused the sign-in: its answer with status 401.
bool answered_401(const Error& e) {
  const auto* api = e.api();
  // Only an error that carries a service answer can count; any other failure gives false.
  return api && api->status == 401;
}

std::optional<Credits> credits_of(const velmo_protocol::MeResponse& me) {
  // Without a balance there is nothing to show as credits, even if a plan or a period end came
  // with it.
  if (!me.balance_micro_credits) return std::nullopt;
  return Credits{me.plan, me.period_end, *me.balance_micro_credits};
}

std::string without_trailing_dots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The web host named in sign-out notes, taken from the client defaults.
std::string web_host() { return std::string(velmo_api_client::defaults::web_host()); }

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The account state and its jobs
//-----------------------------------------------------------------------------------------------

Account::Account(AccountSetup s)
    : setup(std::move(s)), signed_in_at(setup.connection.signed_in_at), token(setup.connection.token) {}

// Builds a client for the configured server with the given token, or with none, and copies the
// timeouts from the current shared client. It then attaches the clock and, if set, the runtime. A
// creation error is passed through unchanged.
velmo::Result<Client, Error> Account::make_client(std::optional<std::string> with_token) const {
  auto made = Client::create(setup.connection.server, std::move(with_token), setup.shared.get().timeouts());
  if (!made) return velmo::Err(made.error());
  Client client = made->with_clock(clock());
  if (setup.runtime) client = client.with_runtime(setup.runtime);
  return client;
}

AccountUpdate Account::check() const {
  const Client client = setup.shared.get();
  auto me = client.me(setup.client);
  if (me) {
    std::optional<std::string> device;
    if (me->device) device = me->device->name;
    return {AccountUpdate::Account{credits_of(*me), me->email, device, me->principal, signed_in_at}};
  }
  // A 401 means the service refused the token, so the window is told it was signed out. Any other
  // failure is reported as CheckFailed, which run retries after kRecheckDelay.
  if (answered_401(me.error())) return {AccountUpdate::SignedOutByServer{}};
  return {AccountUpdate::CheckFailed{me.error().to_string()}};
}

// Unlike check, a failure other than 401 gives nothing, so the window keeps the credits it already
// shows.
std::optional<AccountUpdate> Account::credits() const {
  const Client client = setup.shared.get();
  auto me = client.me(setup.client);
  if (me) return AccountUpdate{AccountUpdate::Credits{credits_of(*me)}};
  if (answered_401(me.error())) return AccountUpdate{AccountUpdate::SignedOutByServer{}};
  return std::nullopt;
}

// Device sign-in: request a code, open the verification page, wait for approval, store and install
// the token, then read /v1/me. The result is true after a cancel, which sends no update; otherwise
// it is the result of the last out.send, so false means the window could not take an update.
bool Account::sign_in(const Out& out, const velmo::Cancel& cancel) {
  // A copy of the connection, used for storing the token and in the failure text.
  const settings::Connection connection = setup.connection;
  auto failed = [&](std::string text) { return out.send({AccountUpdate::SignInFailed{std::move(text)}}); };

  auto made = device::DeviceAuth::create(connection.web, setup.client);
  if (!made) return failed(made.error().to_string());
  device::DeviceAuth auth = std::move(*made);
  auth.with_clock(clock());
  if (setup.runtime) auth.with_runtime(setup.runtime);

  auto code = auth.request_code(cancel);
  if (!code) {
    if (code.error().kind() == device::SignInError::Kind::Cancelled) return true;
    return failed(code.error().text());
  }

  // Prefers the complete verification address that already carries the code.
  const std::string page = code->verification_uri_complete.value_or(code->verification_uri);
  auto opened = setup.opener(page);
  // CodeReady is sent even if the opener failed, with its error attached, so the window can show
  // the code and the plain address to type by hand.
  AccountUpdate::CodeReady ready{std::nullopt, code->user_code, code->verification_uri, page};
  if (!opened) ready.open_error = opened.error();
  if (!out.send({ready})) return false;

  // A launcher still running may yet fail: while the approval is awaited, that sends the code
  // again as though the page had failed to open at once. Its end after the wait changes nothing.
  device::Running::Watch late_failure;
  if (opened && opened->still_running) {
    // The callback holds out and cancel by reference and a copy of ready, so it may only run while
    // this function waits below.
    late_failure = opened->still_running->when_ended([&out, &cancel, ready](const device::Running::End& end) {
      // A clean end of the launcher, or a cancelled sign-in, sends nothing.
      if (end || cancel.is_cancelled()) return;
      AccountUpdate::CodeReady failed = ready;
      failed.open_error = end.error();
      (void)out.send({std::move(failed)});  // a window gone is found at the next send
    });
  }

  // An unknown device name is sent as the empty text.
  const std::string name = device::device_name().value_or("");
  auto granted = auth.wait_for_token(*code, name, cancel);
  // The watch is replaced as soon as the wait ends and before out and cancel go out of scope, as
  // the comment above requires.
  late_failure = {};
  if (!granted) {
    if (granted.error().kind() == device::SignInError::Kind::Cancelled) return true;
    return failed(granted.error().text());
  }
  const device::DeviceToken answer = std::move(*granted);

  // From here on the sign-in runs to its end whatever the handle says.
  std::optional<std::string> note;
  std::optional<std::int64_t> stored_at;
  // Without a settings path the token lives only in this Account's memory.
  if (!setup.settings_path) {
    note = "There is no place to save the sign-in; it lasts until Velmo closes.";
  } else {
    const std::int64_t now = settings::unix_now(clock());
    auto stored = settings::ServerSettings::update(
        *setup.settings_path, [&](settings::ServerSettings& s) { connection.store(s, answer.token, now); });
    if (!stored) {
      note = "The sign-in could not be saved (" + stored.error() + "); it lasts until Velmo closes.";
    } else if (stored->signed_in_at) {
      stored_at = settings::unix_seconds(*stored->signed_in_at);
    }
  }

  auto client = make_client(answer.token);
  if (!client) return failed(client.error().to_string());
  // The shared client is replaced before /v1/me is read, so model calls use the new token from
  // this point.
  setup.shared.set(*client);
  token = answer.token;
  // Uses the saved time if there is one, or else now.
  signed_in_at = stored_at ? *stored_at : settings::unix_now(clock());

  std::optional<std::string> answered_email;
  if (answer.user) answered_email = answer.user->email;
  std::optional<std::string> answered_device;
  if (answer.device) answered_device = answer.device->name;

  auto me = client->me(setup.client);
  if (!me) {
    // The web side granted the token but the server answers 401, so the token is revoked and
    // forgotten. Both results are ignored, because the failure message is what counts.
    if (answered_401(me.error())) {
      (void)auth.revoke(answer.token);
      (void)forget_token();
      return failed("Velmo's server (" + connection.server + ") does not accept the sign-in from " +
                    connection.web + ".");
    }
    // Any other failure still counts as signed in, but without credits; recheck tells run to
    // schedule a check after kRecheckDelay.
    recheck = true;
    return out.send({AccountUpdate::SignedIn{std::nullopt, answered_email, answered_device, note, signed_in_at}});
  }
  // /v1/me's answers come first, and the grant's email and device name fill in only where /v1/me
  // had none.
  std::optional<std::string> email = me->email ? me->email : answered_email;
  std::optional<std::string> device = me->device ? std::optional<std::string>(me->device->name) : answered_device;
  return out.send({AccountUpdate::SignedIn{credits_of(*me), email, device, note, signed_in_at}});
}

// Collects the token in memory and the one in settings, keeps only device tokens, and revokes each
// one once. Every failed revoke adds a note naming the devices page. The token is then forgotten
// locally in every case.
AccountUpdate Account::sign_out() {
  std::optional<std::string> stored;
  if (setup.settings_path) {
    auto read = settings::ServerSettings::read(*setup.settings_path);
    if (read && *read) stored = (*read)->token;
  }

  std::vector<std::string> tokens;
  // Both optionals are visited through pointers; the find stops the same token from being revoked
  // twice.
  for (const auto* t : {&token, &stored}) {
    if (!*t || !device::is_device_token(**t)) continue;
    if (std::find(tokens.begin(), tokens.end(), **t) == tokens.end()) tokens.push_back(**t);
  }

  std::vector<std::string> notes;
  if (!tokens.empty()) {
    auto auth = device::DeviceAuth::create(setup.connection.web, setup.client);
    std::string devices_page;
    if (auth) {
      auth->with_clock(clock());
      if (setup.runtime) auth->with_runtime(setup.runtime);
      devices_page = auth->page("/account/devices");
    } else {
      devices_page = without_trailing_slashes(setup.connection.web) + "/account/devices";
    }
    for (const auto& t : tokens) {
      std::string reason;
      if (auth) {
        auto revoked = auth->revoke(t);
        if (revoked) continue;  // revoked, or no longer known (401): done either way
        // An unreachable host gets a short phrase. Other errors keep their text minus trailing
        // dots, because it sits inside parentheses in the middle of a sentence.
        reason = revoked.error().kind() == device::SignInError::Kind::Unreachable
                     ? web_host() + " could not be reached"
                     : without_trailing_dots(revoked.error().text());
      } else {
        reason = without_trailing_dots(device::SignInError::failed(auth.error().to_string()).text());
      }
      notes.push_back("The sign-in was not revoked on " + web_host() + " (" + reason +
                      "): it works until you sign this computer out at " + devices_page + ".");
    }
  }

  // Local forgetting runs even after failed revokes, and its own notes follow the revoke notes.
  for (auto& n : forget_token()) notes.push_back(std::move(n));
  if (notes.empty()) return {AccountUpdate::SignedOut{std::nullopt}};
  // No notes gives a plain SignedOut; otherwise the notes are joined with spaces after the opening
  // sentence.
  return {AccountUpdate::SignedOut{"Signed out here. " + velmo::text::join(notes, " ")}};
}

// Clears the token and time in memory first, then in settings, then installs a client with no
// token. Each failure adds a note without stopping the later steps.
std::vector<std::string> Account::forget_token() {
  std::vector<std::string> notes;
  token.reset();
  signed_in_at.reset();
  if (setup.settings_path) {
    auto cleared = settings::ServerSettings::update(*setup.settings_path, [](settings::ServerSettings& s) {
      s.token.reset();
      s.signed_in_at.reset();
    });
    if (!cleared) notes.push_back("The sign-in could not be removed from " + cleared.error() + ".");
  }
  auto client = make_client(std::nullopt);
  if (client) {
    setup.shared.set(*client);
  } else {
    notes.push_back(client.error().to_string());
  }
  return notes;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The account thread
//-----------------------------------------------------------------------------------------------

bool Out::send(AccountUpdate update) const {
  const bool sent = sender.send(std::move(update));
  // Repaint is called even when the send failed.
  if (repaint) repaint();
  return sent;
}

void run(AccountSetup setup, velmo::Channel<Command>::Receiver commands, Out out) {
  Account account(std::move(setup));
  velmo::Clock& clock = *account.setup.clock;
  // check_at is set by a failed check or by a sign-in that asks for a recheck. credits_at is set
  // by a credits refresh request. With neither set, the loop blocks on the channel.
  std::optional<velmo::Clock::Instant> check_at;
  std::optional<velmo::Clock::Instant> credits_at;

  auto run_check = [&]() {
    AccountUpdate update = account.check();
    // A good check brought fresh credits, so it clears both deadlines. A failed check schedules a
    // retry. A server sign-out clears only the check deadline.
    if (update.get<AccountUpdate::Account>()) {
      check_at.reset();
      credits_at.reset();
    } else if (update.get<AccountUpdate::CheckFailed>()) {
      check_at = clock.now() + kRecheckDelay;
    } else {
      check_at.reset();
    }
    return out.send(std::move(update));
  };

  for (;;) {
    std::optional<Command> command;
    if (!check_at && !credits_at) {
      command = commands.recv();
      if (!command) return;
    } else {
      // The earlier deadline; the check's on a tie.
      const bool check_due_first = check_at && (!credits_at || *check_at <= *credits_at);
      // Returns nothing at the deadline or when all senders are gone; senders_gone tells the two
      // apart.
      command = commands.recv_until(check_due_first ? *check_at : *credits_at, clock);
      if (!command) {
        if (commands.senders_gone()) return;
        if (check_due_first) {
          if (!run_check()) return;
        } else {
          auto update = account.credits();
          // The deadline is cleared whether or not an update came, so a failed refresh is not
          // retried.
          credits_at.reset();
          if (update && !out.send(std::move(*update))) return;
        }
        continue;
      }
    }

    if (std::holds_alternative<Command::Check>(command->value)) {
      if (!run_check()) return;
    } else if (auto* sign_in = std::get_if<Command::SignIn>(&command->value)) {
      // Sign-in runs on this thread and blocks later commands until it ends; it is stopped through
      // the Cancel the command carries.
      const bool receiving = account.sign_in(out, sign_in->cancel);
      check_at.reset();
      if (account.recheck) check_at = clock.now() + kRecheckDelay;
      account.recheck = false;
      credits_at.reset();
      // Deadlines are settled before leaving, even though the loop ends when the window can no
      // longer receive.
      if (!receiving) return;
    } else if (std::holds_alternative<Command::SignOut>(command->value)) {
      AccountUpdate update = account.sign_out();
      check_at.reset();
      credits_at.reset();
      if (!out.send(std::move(update))) return;
    } else {
      // A refresh request sets the deadline to now plus kCreditsPause. Each new request pushes it
      // later, so a burst of requests leads to one /v1/me call.
      credits_at = clock.now() + kCreditsPause;
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Web pages
//-----------------------------------------------------------------------------------------------

std::string without_body(std::string_view failure) {
  // Shortens an "unexpected response: " failure so that no body text reaches the diagnostic: it
  // keeps the reader's sentence and a plain request id. Other failures pass unchanged. Example:
  // "unexpected response: missing field `url`: {...} [request-id r-1]" gives "unexpected response:
  // missing field `url` [request-id r-1]".
  constexpr std::string_view kUnexpected = "unexpected response: ";
  if (failure.substr(0, kUnexpected.size()) != kUnexpected) return std::string(failure);
  std::string_view detail = failure.substr(kUnexpected.size());

  // The request id that the client writes after the body's first characters; only a text that
  // cannot be an address counts as one.
  std::string id;
  constexpr std::string_view kId = " [request-id ";
  // rfind takes the last marker, and the detail must end in "]". The id must be non-empty and hold
  // only letters, digits, "_", "-" and ".".
  if (auto at = detail.rfind(kId); at != std::string_view::npos && !detail.empty() && detail.back() == ']') {
    std::string_view value = detail.substr(at + kId.size(), detail.size() - at - kId.size() - 1);
    bool plain = !value.empty();
    for (char c : value)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) plain = false;
    if (plain) id = std::string(kId) + std::string(value) + "]";
  }

  // The reader's sentence comes before the body's characters. A syntax error names the place it
  // stopped and then quotes the last piece it read (part of the body): keep the place. A record
  // of the wrong shape names one of our own keys in backquotes: keep up to it.
  std::string sentence;
  if (detail.rfind("parse error at line ", 0) == 0) {
    if (auto semi = detail.find(';'); semi != std::string_view::npos) sentence = detail.substr(0, semi);
  } else if (detail.rfind("invalid type: ", 0) == 0 || detail.rfind("missing field `", 0) == 0) {
    if (auto end = detail.find("`: "); end != std::string_view::npos) sentence = detail.substr(0, end + 1);
  }
  // Any other detail is replaced whole by a fixed phrase.
  if (sentence.empty()) sentence = "an answer that is not a link";
  return std::string(kUnexpected) + sentence + id;
}

void open_page(const std::string& web, const velmo_protocol::ClientInfo& identity, const Opener& opener,
               const SharedClient& shared, const std::string& path) {
  // Uses the current shared client to ask for a signed-in link. When the page was opened without
  // one, the reason is logged with any body text removed.
  const Client client = shared.get();
  auto opened = device::open_web_page(client, identity, web, path, opener);
  if (opened.reason) diagnose("opened " + opened.page + " without signing in: " + without_body(*opened.reason));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The handle
//-----------------------------------------------------------------------------------------------

struct AccountWorker::Inner {
  velmo::Channel<Command>::Sender commands;
  velmo::Channel<AccountUpdate>::Receiver updates;
  std::string web;
  velmo_protocol::ClientInfo client;
  Opener opener;
  SharedClient shared;
  // The Cancel of the sign-in now in progress. The destructor cancels it, so a sign-in stops when
  // the handle is destroyed.
  std::optional<velmo::Cancel> pending;

  ~Inner() {
    if (pending) pending->cancel();
  }

  // A short thread of its own, never joined; lost when the system will not start one.
  template <class F>
  static void open_page_thread(F&& body) {
    try {
      std::thread([body = std::forward<F>(body)]() mutable {
        name_this_thread("open page");
        body();
      }).detach();
    } catch (const std::system_error&) {
    }
  }
};

AccountWorker::AccountWorker(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
AccountWorker::AccountWorker(AccountWorker&&) noexcept = default;
AccountWorker& AccountWorker::operator=(AccountWorker&&) noexcept = default;
AccountWorker::~AccountWorker() = default;

AccountWorker AccountWorker::spawn(AccountSetup setup, Repaint repaint) {
  auto [command_tx, command_rx] = velmo::Channel<Command>::make();
  auto [update_tx, update_rx] = velmo::Channel<AccountUpdate>::make();
  // Inner keeps its own copies of web, client identity, opener and shared client, so page opening
  // never passes through the account thread.
  std::unique_ptr<Inner> inner(new Inner{std::move(command_tx), std::move(update_rx), setup.connection.web,
                                         setup.client, setup.opener, setup.shared, std::nullopt});
  try {
    std::thread([setup = std::move(setup), commands = std::move(command_rx),
                 out = Out{std::move(update_tx), std::move(repaint)}]() mutable {
      name_this_thread("account");
      run(std::move(setup), std::move(commands), std::move(out));
    }).detach();
  } catch (const std::system_error& e) {
    // Without an account thread the window cannot work, so the failure is written out and the
    // process aborts.
    diagnose(std::string("spawn the account thread: ") + e.what());
    std::abort();
  }
  return AccountWorker(std::move(inner));
}

void AccountWorker::request(AccountRequest request) {
  Inner& in = *inner_;
  // A command the account thread can no longer take is dropped.
  auto command = [&](Command::Kind c) { (void)in.commands.send(Command{std::move(c)}); };
  auto cancel_pending = [&] {
    if (in.pending) in.pending->cancel();
    in.pending.reset();
  };

  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, AccountRequest::Check>) {
          command(Command::Check{});
        } else if constexpr (std::is_same_v<R, AccountRequest::SignIn>) {
          // A new sign-in first cancels any earlier one. The command gets the new Cancel, and this
          // handle keeps it for a later CancelSignIn or SignOut.
          cancel_pending();
          in.pending.emplace();
          command(Command::SignIn{*in.pending});
        } else if constexpr (std::is_same_v<R, AccountRequest::CancelSignIn>) {
          cancel_pending();
        } else if constexpr (std::is_same_v<R, AccountRequest::OpenUrl>) {
          // Page opening runs on its own detached thread, so a slow opener or link request blocks
          // neither the window nor the account thread. Everything is captured by value because of
          // that.
          Inner::open_page_thread([opener = in.opener, url = std::move(r.url)] { (void)opener(url); });
        } else if constexpr (std::is_same_v<R, AccountRequest::OpenPage>) {
          Inner::open_page_thread([web = in.web, client = in.client, opener = in.opener, shared = in.shared,
                                   path = std::move(r.path)] { open_page(web, client, opener, shared, path); });
        } else if constexpr (std::is_same_v<R, AccountRequest::SignOut>) {
          // Commands are handled in order, so after cancelling a pending sign-in, the sign-out
          // runs once that sign-in returns.
          cancel_pending();
          command(Command::SignOut{});
        } else {
          // The one remaining request asks for a credits refresh.
          command(Command::RefreshCredits{});
        }
      },
      request.value);
}

// Does not block; gives nothing when no update is waiting.
std::optional<AccountUpdate> AccountWorker::try_update() { return inner_->updates.try_recv(); }

}  // namespace velmo_ui::account
