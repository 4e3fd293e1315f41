#include "score_client.h"

namespace hp {

namespace {

class NoClient : public ScoreClient {
 public:
  void start() override {}
  int status() override { return -1; }
  void submit(int, const std::string&, double, int) override {}
  std::string user(int, int) override { return "N/A"; }
  double score(int, int) override { return 0; }
};

NoClient g_none;
ScoreClient* g_client = &g_none;

}  // namespace

ScoreClient& score_client() { return *g_client; }

void set_score_client(ScoreClient* c) { g_client = c ? c : &g_none; }

}  // namespace hp
