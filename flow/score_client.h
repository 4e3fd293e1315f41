// The online service client as the game sees it: starting it, its status,
// reporting a score, and reading one rank of a table from its local copy. The
// game puts the Tarvex client behind it; without one (a build that leaves the
// client out, or a test that does not set one) it acts as a client that
// never becomes ready.
#pragma once
#include <string>

namespace hp {

class ScoreClient {
 public:
  virtual ~ScoreClient() = default;
  // Starts the client afresh (its local tables are cleared).
  virtual void start() = 0;
  // -1 until the client is ready, then 0.
  virtual int status() = 0;
  // Sent and forgotten: the outcome is not reported.
  virtual void submit(int table, const std::string& user, double score, int type) = 0;
  // "N/A" and 0 for an empty rank.
  virtual std::string user(int table, int rank) = 0;
  virtual double score(int table, int rank) = 0;
};

// The game's client, one per game; null for the one that is never ready.
struct ScoreClientSlot {
  ScoreClient* client = nullptr;
};

ScoreClient& score_client();
// Not owned; null goes back to the client that is never ready.
void set_score_client(ScoreClient* c);

}  // namespace hp
