// Prepares a database for the verification load bench: the game "bench"
// (token t_0123456789abc) with tables 1 and 2, and N tickets for the player
// of a recorded endless run, each with the seed that run was played from
// (the service hands out random seeds, so a load of real runs needs tickets
// made for a run at hand). Prints the run's coins, then the ticket ids, one
// a line.
//   run_tickets DB REPLAY N
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "runtime/engine/random.h"
#include "runtime/game/replay_file.h"
#include "server/security.h"
#include "server/store/open.h"
#include "server/verify/verifier.h"

using namespace tarvexd;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: run_tickets DB REPLAY N\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  hp::ReplayFile f;
  std::string err;
  hp::Random start;
  if (!hp::parse_replay(text.str(), argv[2], f, err) || !start.restore(f.random_state)) {
    std::fprintf(stderr, "run_tickets: %s: not a replay %s\n", argv[2], err.c_str());
    return 1;
  }
  std::string user = f.player;
  for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The run's coins: what the verifier finds it ends with.
  verify::Verifier v(verify::default_rules_data());
  verify::Verdict got = v.verify({text.str(), user, f.ticket, start.root(), -1});
  if (got.frames_played != f.frames) {
    std::fprintf(stderr, "run_tickets: the run does not play: %s\n", got.reason.c_str());
    return 1;
  }
  auto st = store::open_store(argv[1], {false, 2});
  const int64_t game = st->create_game("bench", Security::digest("t_0123456789abc"), 0)->id;
  st->create_table(game, 1, store::Order::Descending);
  st->create_table(game, 2, store::Order::Descending);
  const long n = std::atol(argv[3]);
  std::printf("%.17g\n", got.coins);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (long i = 0; i < n; ++i)
    std::printf("%lld\n", static_cast<long long>(st->issue_ticket(game, user, 1, start.root(), now)));
  return 0;
}
