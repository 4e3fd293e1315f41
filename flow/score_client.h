// The online service client as the game sees it: starting it, its status,
// reporting a score, and reading one rank of a table from its local copy. The
// game puts the Tarvex client behind it; without one (a build that leaves the
// client out, or a test that does not set one) it acts as a client that
// never becomes ready.
#pragma once
#include <cstdint>
#include <string>

namespace hp {

// A service's ticket for one endless run: its id, the seed the run is played
// from and the name it was issued to. id 0: none.
struct RunTicket {
  long id = 0;
  std::uint64_t seed = 0;
  std::string user;
};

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
  // Verified runs; a client without them plays every run on a local seed.
  // Asks for a ticket for the next run of the table (the answer comes later).
  virtual void ask_run_ticket(int table, const std::string& user) {
    (void)table;
    (void)user;
  }
  // Hands over the ticket held, if any; it is then no longer held.
  virtual RunTicket take_run_ticket() { return {}; }
  // Sends a finished run, after its score; sent and forgotten.
  virtual void submit_run(int table, const std::string& user, double score, long ticket, const std::string& replay) {
    (void)table;
    (void)user;
    (void)score;
    (void)ticket;
    (void)replay;
  }
};

// The game's client, one per game; null for the one that is never ready.
struct ScoreClientSlot {
  ScoreClient* client = nullptr;
};

ScoreClient& score_client();
// Not owned; null goes back to the client that is never ready.
void set_score_client(ScoreClient* c);

}  // namespace hp
