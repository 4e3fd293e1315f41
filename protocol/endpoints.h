#pragma once
// The service's endpoints, one row each: the path the client posts to, the
// reply a refusal gets (an unknown token, an unreadable body or one too
// large), the reply to a field past its length limit, and whether the
// client reads the reply at all. The client reads "-1" as a server error on
// the endpoints whose reply branch reacts to it, so those refuse with "-1";
// all others refuse with "0".
//
// Adding an endpoint: its `Api` name and its row here, then its handler on
// the server and, when the client reads the reply, its branch.
#include <array>
#include <cstddef>
#include <string_view>

namespace tarvex::wire {

// In the order of the table below, which is also the order in which the
// client's reply branches run.
enum class Api {
  CheckVersion,
  GetScoreboardAmount,
  GetScoreboard,
  GetAchievements,
  GetIni,
  GetStats,
  AccountLogin,
  AccountSignup,
  SubmitHighscore,
  GetTimeScoreboard,
  CheckAvatar,
  ChatGet,
  GetProfile,
  UploadIni,
  UploadProfile,
  SubmitStat,
  AccountLogout,
  SubmitAch,
  ChatSubmit,
  StartRun,
  SubmitRun,
};

struct Endpoint {
  Api api;
  std::string_view path;
  std::string_view refusal;
  std::string_view invalid;
  bool needs_game;    // false only for the avatar check, which carries no token
  bool client_reads;  // the client has a branch for the reply
};

inline constexpr std::array kEndpoints = {
    Endpoint{Api::CheckVersion, "api_check_version.php", "0", "0", true, true},
    Endpoint{Api::GetScoreboardAmount, "api_get_scoreboard_amount.php", "-1", "0", true, true},
    Endpoint{Api::GetScoreboard, "api_get_scoreboard.php", "-1", "-1", true, true},
    Endpoint{Api::GetAchievements, "api_get_achievements.php", "-1", "0", true, true},
    Endpoint{Api::GetIni, "api_get_ini.php", "-1", "0", true, true},
    Endpoint{Api::GetStats, "api_get_stats.php", "-1", "0", true, true},
    Endpoint{Api::AccountLogin, "api_account_login.php", "-1", "0", true, true},
    Endpoint{Api::AccountSignup, "api_account_signup.php", "-1", "0", true, true},
    Endpoint{Api::SubmitHighscore, "api_submit_highscore.php", "-1", "0", true, true},
    Endpoint{Api::GetTimeScoreboard, "api_get_time_scoreboard.php", "-1", "-1", true, true},
    Endpoint{Api::CheckAvatar, "api_check_avatar.php", "0", "0", false, true},
    Endpoint{Api::ChatGet, "api_chat_get.php", "0", "0", true, true},
    Endpoint{Api::GetProfile, "api_get_profile.php", "-1", "0", true, true},
    Endpoint{Api::UploadIni, "api_upload_ini.php", "0", "0", true, true},
    Endpoint{Api::UploadProfile, "api_upload_profile.php", "0", "0", true, true},
    Endpoint{Api::SubmitStat, "api_submit_stat.php", "0", "0", true, true},
    Endpoint{Api::AccountLogout, "api_account_logout.php", "0", "0", true, false},
    Endpoint{Api::SubmitAch, "api_submit_ach.php", "0", "0", true, false},
    Endpoint{Api::ChatSubmit, "api_chat_submit.php", "0", "0", true, false},
    // Verified runs, our own: a ticket (id and seed) for an endless run, and
    // the run itself after its score.
    Endpoint{Api::StartRun, "api_start_run.php", "0", "0", true, true},
    Endpoint{Api::SubmitRun, "api_submit_run.php", "0", "0", true, true},
};

inline constexpr size_t kEndpointCount = kEndpoints.size();

// The rows are in `Api` order, so a row is found by its name alone.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kEndpoints.size(); ++i)
    if (static_cast<size_t>(kEndpoints[i].api) != i) return false;
  return true;
}
static_assert(rows_in_order(), "each endpoint row sits at its Api's place");

constexpr const Endpoint& endpoint(Api a) { return kEndpoints[static_cast<size_t>(a)]; }
constexpr std::string_view path(Api a) { return endpoint(a).path; }

// The row whose path is exactly `p`; nullptr when there is none.
const Endpoint* find(std::string_view p);

}  // namespace tarvex::wire
