// The reply branches, one per endpoint, each in the file of its area; the
// dispatcher calls them in its fixed order.
#pragma once
#include <string>

namespace tarvex {

class TarvexObject;

struct ReplyEvent {
  TarvexObject& agent;
  const std::string& url;
  const std::string& text;
};

// Digits and dots ("3.5.1"): what a version reply is.
bool is_version_text(const std::string& t);      // agent.cpp
void on_check_version(const ReplyEvent& r);      // agent.cpp
void on_scoreboard_amount(const ReplyEvent& r);  // highscores.cpp
void on_scoreboard(const ReplyEvent& r);         // highscores.cpp
void on_achievements(const ReplyEvent& r);       // achievements.cpp
void on_get_ini(const ReplyEvent& r);            // shared_ini.cpp
void on_stats(const ReplyEvent& r);              // stats_chat.cpp
void on_login(const ReplyEvent& r);              // accounts.cpp
void on_signup(const ReplyEvent& r);             // accounts.cpp
void on_submit_highscore(const ReplyEvent& r);   // highscores.cpp
void on_time_scoreboard(const ReplyEvent& r);    // highscores.cpp
void on_check_avatar(const ReplyEvent& r);       // accounts.cpp
void on_chat_get(const ReplyEvent& r);           // stats_chat.cpp
void on_get_profile(const ReplyEvent& r);        // profile.cpp
void on_upload_ini(const ReplyEvent& r);         // shared_ini.cpp
void on_upload_profile(const ReplyEvent& r);     // profile.cpp
void on_submit_stat(const ReplyEvent& r);        // stats_chat.cpp
void on_start_run(const ReplyEvent& r);          // runs.cpp
void on_submit_run(const ReplyEvent& r);         // runs.cpp

// Links of the start-up chain (agent.cpp); each acts only before the client
// is ready.
void link_after_version();
void link_after_empty_table_list();
void link_after_tables(TarvexObject& agent);
void link_after_achievements();
void link_after_ini();
void ready_transition();

// Steps the agent's timers run for areas that upload (shared_ini.cpp, profile.cpp).
void shared_ini_upload_step(TarvexObject& agent);
void profile_upload_step(TarvexObject& agent);
// A run answered "busy" goes again (runs.cpp).
void run_resend_step();

}  // namespace tarvex
