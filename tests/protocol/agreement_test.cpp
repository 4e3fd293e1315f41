// The endpoint table against both of its readers: the routes tarvexd
// installs and the reply branches of the Tarvex client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "protocol/endpoints.h"
#include "server/config.h"
#include "server/http/router.h"
#include "server/http/routes.h"
#include "server/protocol/endpoints.h"
#include "server/security.h"
#include "server/store/sqlite/sqlite_store.h"
#include "service/transport.h"

namespace {

using tarvex::wire::Api;
using tarvex::wire::kEndpoints;

TEST(EndpointTable, PathsAreUniqueAndNoneContainsAnother) {
  // The client ties a reply to its endpoint by finding the path in the
  // request URL, so one path inside another would run both branches.
  for (const auto& a : kEndpoints)
    for (const auto& b : kEndpoints) {
      if (&a == &b) continue;
      EXPECT_NE(a.path, b.path);
      EXPECT_EQ(a.path.find(b.path), std::string_view::npos) << b.path << " inside " << a.path;
    }
  for (const auto& e : kEndpoints) {
    EXPECT_TRUE(e.refusal == "0" || e.refusal == "-1") << e.path;
    EXPECT_EQ(tarvex::wire::find(e.path), &e);
  }
  EXPECT_EQ(tarvex::wire::find("api_nothing.php"), nullptr);
}

TEST(EndpointTable, TheServerServesEveryRowAsWritten) {
  const auto& served = tarvexd::protocol::endpoints();
  ASSERT_EQ(served.size(), kEndpoints.size());
  for (size_t i = 0; i < served.size(); ++i) {
    SCOPED_TRACE(std::string(kEndpoints[i].path));
    EXPECT_EQ(served[i].api, kEndpoints[i].api);
    EXPECT_EQ(served[i].path, kEndpoints[i].path);
    EXPECT_EQ(served[i].refusal, kEndpoints[i].refusal);
    EXPECT_EQ(served[i].invalid, kEndpoints[i].invalid);
    EXPECT_EQ(served[i].needs_game, kEndpoints[i].needs_game);
    EXPECT_NE(served[i].handler, nullptr);
    EXPECT_EQ(tarvexd::protocol::find_endpoint(kEndpoints[i].path), &served[i]);
  }
}

TEST(EndpointTable, TheRouterAnswersEveryPathWithItsRefusal) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("protocol_routes_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    tarvexd::init_crypto();
    tarvexd::Config cfg;
    tarvexd::Security security(cfg);
    tarvexd::store::SqliteOptions opt;
    opt.path = (dir / "t.db").string();
    auto store = tarvexd::store::open_sqlite_store(opt);
    tarvexd::protocol::Services services{*store, cfg, security};
    tarvexd::http::Router router;
    tarvexd::http::install_protocol_routes(router, services);
    for (const auto& e : kEndpoints) {
      const auto* route = router.find(tarvexd::http::Method::Post, "/tarvex/" + std::string(e.path));
      ASSERT_NE(route, nullptr) << e.path;
      EXPECT_EQ(route->refusal, e.refusal) << e.path;
    }
    EXPECT_EQ(router.find(tarvexd::http::Method::Post, "/tarvex/api_nothing.php"), nullptr);
  }
  fs::remove_all(dir);
}

TEST(EndpointTable, TheClientHasABranchForExactlyTheRowsItReads) {
  std::vector<Api> reads;
  for (const auto& e : kEndpoints)
    if (e.client_reads) reads.push_back(e.api);
  EXPECT_EQ(tarvex::endpoints_with_branch(), reads);
}

}  // namespace

namespace {

// The balancer answers for a server that could not: with the endpoint's own
// refusal, from a map in the deployment files that must follow the table.
TEST(EndpointTable, TheBalancersRefusalsAreTheTables) {
  std::ifstream in(std::string(HOOKPOP_SOURCE_DIR) + "/deploy/nginx/tarvexd-refusals.conf");
  ASSERT_TRUE(in) << "deploy/nginx/tarvexd-refusals.conf";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& e : kEndpoints) {
    std::string path(e.path);
    std::string escaped;
    for (char c : path) escaped += c == '.' ? std::string("\\.") : std::string(1, c);
    const std::string line = "~/" + escaped + "$ \"" + std::string(e.refusal) + "\";";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
