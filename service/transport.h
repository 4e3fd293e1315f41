// Requests to the service and the dispatch of their replies. A request is a
// URL (base URL, endpoint path, for three endpoints a query) and a form body
// of key=value pairs; the reply comes back to the agent, and the request URL
// is the only thing that ties it to its request.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "protocol/endpoints.h"
#include "runtime/engine/value.h"
#include "runtime/net/http.h"

namespace tarvex {

class TarvexObject;

using Api = wire::Api;
using Pair = std::pair<std::string, hp::Value>;
using Pairs = std::vector<Pair>;

// application/x-www-form-urlencoded: letters, digits and "-._*" stay, a space
// becomes "+", every other byte "%XX".
std::string form_encode(const std::string& value);
// The form encoding undone: "+" is a space, "%XX" a byte; a "%" without two
// hex digits stays as it is.
std::string form_decode(const std::string& value);
// Pairs joined by "&"; values encoded, keys as they are. Numbers are written
// as their plain text (whole numbers without a decimal point).
std::string form_body(const Pairs& pairs);
// Base URL + the endpoint's path, then "?" and the query pairs when there are any.
std::string endpoint_url(Api api, const Pairs& query = {});
// Post to the service; the reply goes to the client's agent.
void post(Api api, const Pairs& body, const Pairs& query = {});
// Post "token" alone, as most reads of the service do.
void post_token(Api api);

// The agent's reply handler: every branch whose endpoint path occurs in the
// request URL runs, in the endpoint table's order.
void dispatch(TarvexObject& agent, const hp::HttpReply& reply);

// The answer of the branches to the reply "-1".
void server_error_reaction();

// The endpoints that have a reply branch, in the order the branches run; for
// the test that the client and the endpoint table agree.
std::vector<Api> endpoints_with_branch();

}  // namespace tarvex
