#pragma once
// The server's side of the endpoint table: for each row of the shared table
// (protocol/endpoints.h: path and refusals) what serving it costs and its
// handler.
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/endpoints.h"
#include "server/protocol/context.h"

namespace tarvexd::protocol {

// What serving an endpoint costs, so that the HTTP layer keeps slow work off
// the threads that serve every connection.
enum class Cost {
  Read,   // reads only: a few hundred microseconds
  Write,  // writes to the store, or may (a login's use stamp): waits for the disk
  Hash,   // checks or makes a password hash: tens of milliseconds of CPU
  Scan,   // a read whose work can grow with the board (a time window): kept
          // off the network threads, in a small pool of its own, so that
          // many of them cannot hold up the light reads
};

struct Endpoint {
  tarvex::wire::Api api;
  Cost cost;
  Handler handler;
  // From the shared row.
  std::string_view path;
  std::string_view refusal;  // an unknown token, an unreadable body or one too large
  std::string_view invalid;  // a field past its length limit: what the handler answers to bad input
  bool needs_game;           // false only for the avatar check, which carries no token
};

// One per shared row, in the shared table's order.
const std::vector<Endpoint>& endpoints();
const Endpoint* find_endpoint(std::string_view path);

// Decodes the body, resolves the token and runs the handler. Every failure
// becomes the endpoint's refusal; nothing here throws.
// `peer` is the client's address.
Reply handle(Services& s, const Endpoint& e, std::string_view body, std::string_view peer, int64_t now);
// For endpoints that hash passwords: the busy reply when the client's address
// already has its share of checks in flight, else nothing.
std::optional<Reply> busy(Services& s, const Endpoint& e, std::string_view peer);
// The reply for a body that was too large to read.
Reply oversize(const Endpoint& e);

// Handlers, by family (one source file each).
Reply check_version(Services&, const Request&);
Reply get_scoreboard_amount(Services&, const Request&);
Reply get_scoreboard(Services&, const Request&);
Reply submit_highscore(Services&, const Request&);
Reply get_time_scoreboard(Services&, const Request&);
Reply account_login(Services&, const Request&);
Reply account_signup(Services&, const Request&);
Reply account_logout(Services&, const Request&);
Reply check_avatar(Services&, const Request&);
Reply get_achievements(Services&, const Request&);
Reply submit_ach(Services&, const Request&);
Reply get_ini(Services&, const Request&);
Reply upload_ini(Services&, const Request&);
Reply get_profile(Services&, const Request&);
Reply upload_profile(Services&, const Request&);
Reply get_stats(Services&, const Request&);
Reply submit_stat(Services&, const Request&);
Reply chat_get(Services&, const Request&);
Reply chat_submit(Services&, const Request&);
Reply start_run(Services&, const Request&);
Reply submit_run(Services&, const Request&);

}  // namespace tarvexd::protocol
