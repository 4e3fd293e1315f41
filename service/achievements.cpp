// Achievements: the game's list and the user's earned ones.
#include "service/achievements.h"

#include <string_view>

#include "service/branches.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

// Cuts the game part in place and the user part from a copy without "$". For example,
// "12_Big_Win|7|$12||" gives the games 12 "Big_Win" and 7 with an empty title, and the single
// earned id 12.
AchievementLists parse_achievements(const std::string& text) {
  AchievementLists out;
  std::size_t dollar = text.find('$');
  std::size_t game_end = dollar == std::string::npos ? text.size() : dollar;
  std::size_t pos = 0;
  while (out.game.size() < max_achievements_per_reply) {
    std::size_t bar = text.find('|', pos);
    if (bar == std::string::npos || bar >= game_end) break;
    // Searched within the element only: a scan to the end of a long reply
    // for each element would make the parse quadratic.
    std::size_t us = std::string_view(text).substr(pos, bar - pos).find('_');
    // Makes the offset absolute again. In "3_A|12_Big_Win|" the second element starts at 4 and its
    // "_" is found at 2, so us becomes 6: the id is the 2 characters from 4, the title the 7 from
    // 7.
    if (us != std::string::npos) us += pos;
    if (us == std::string::npos)
      out.game.emplace_back(text.substr(pos, bar - pos), std::string());
    else
      out.game.emplace_back(text.substr(pos, us - pos), text.substr(us + 1, bar - us - 1));
    pos = bar + 1;
  }
  if (dollar == std::string::npos) return out;
  std::string user;
  user.reserve(text.size() - dollar);
  for (std::size_t i = dollar + 1; i < text.size(); ++i)
    if (text[i] != '$') user += text[i];
  // Taken before splitting, so a user part of only "|" counts as not empty although it yields no
  // ids.
  out.user_part_empty = user.empty();
  pos = 0;
  while (out.user.size() < max_achievements_per_reply) {
    std::size_t bar = user.find('|', pos);
    if (bar == std::string::npos) break;
    if (bar > pos) out.user.push_back(user.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return out;
}

// Stores both lists under "ach" plus the id, the key that the Tarvex_Ach routines look up. Nothing
// is cleared here; on_login and link_after_tables empty the maps before they post the request.
void on_achievements(const ReplyEvent& r) {
  ClientState& s = state();
  if (r.text == "-1") {
    server_error_reaction();
  } else if (r.text == "0") {
    debug("TarvexAPI: This game has no achievements defined.");
  } else {
    debug("TarvexAPI: Parsing achievements for Game.");
    AchievementLists lists = parse_achievements(r.text);
    for (auto& [id, title] : lists.game) {
      debug("TarvexAPI: GameAchID " + id + " - " + title);
      s.achievement_game.add("ach" + id, title);
    }
    if (lists.user_part_empty) {
      debug("TarvexAPI: This user has no achievements defined.");
    } else {
      debug("TarvexAPI: Parsing achievements for User");
      for (const std::string& id : lists.user) {
        debug("TarvexAPI: UserAchID " + id);
        s.achievement_user.add("ach" + id, "got");
      }
    }
    if (logged_in()) post(Api::GetProfile, {{"token", s.api_token}, {"user", s.username}, {"checksum", s.checksum}});
  }
  // Runs after every outcome, errors included, so a failed list does not stop the start-up chain.
  link_after_achievements();
}

}  // namespace tarvex

using namespace tarvex;

Value Tarvex_Ach_Count() {
  if (!ready()) return "APINotReady";
  return static_cast<double>(state().achievement_game.size());
}

Value Tarvex_Ach_Has(const Value& id) {
  if (!ready()) return "APINotReady";
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
  if (!(id.number() > 0)) return "InvalidAchID";
  return state().achievement_user.get("ach" + id.text()).text() == "got" ? 1 : 0;
}

Value Tarvex_Ach_Title(const Value& id) {
  if (!ready()) return "APINotReady";
  if (!(id.number() > 0)) return "InvalidAchID";
  Value v = state().achievement_game.get("ach" + id.text());
  // A lookup that reads "0" is reported as having no title.
  return v.text() == "0" ? Value("N/A") : v;
}

// Readiness is tested first because Tarvex_Account_LoggedIn also returns 0 when the client is not
// ready, which would be reported here as a missing login.
void Tarvex_Ach_Submit(const Value& id) {
  ClientState& s = state();
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  if (!(id.number() > 0)) {
    set_error(4, 0);
    return;
  }
  if (Tarvex_Account_LoggedIn().number() == 0) {
    set_error(3, 8);
    return;
  }
  // Recorded before the post, so the achievement counts as earned locally without waiting for a
  // reply.
  s.achievement_user.add("ach" + id.text(), "got");
  post(Api::SubmitAch,
       {{"token", s.api_token}, {"user", Tarvex_Account_Username()}, {"id", id}, {"checksum", s.checksum}});
}
