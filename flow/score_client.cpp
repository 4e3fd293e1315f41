#include "score_client.h"

#include "runtime/engine/current.h"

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

}  // namespace

ScoreClient& score_client() {
  if (ScoreClient* c = Current<ScoreClientSlot>::get().client) return *c;
  thread_local NoClient none;  // it holds nothing, but its calls must not race another thread's
  return none;
}

void set_score_client(ScoreClient* c) { Current<ScoreClientSlot>::get().client = c; }

}  // namespace hp
