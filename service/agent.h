// Tarvex_Object, the client's one persistent agent: it receives every reply
// of the service, ticks the server clock, refreshes every 30 seconds, runs
// the upload steps and the error log, and logs out at the program's end.
#pragma once
#include <string>

#include "runtime/engine/entity.h"
#include "runtime/net/http.h"

namespace tarvex {

class TarvexObject : public hp::Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_step() override;
  void on_game_end() override;
  void on_http(const hp::HttpReply& reply) override;
  void fields(hp::FieldVisitor& v) override;

  // Both 0 while no shared-INI upload is under way.
  int game_ini_line = 0, game_ini_finished = 0;
  int profile_ini_line = 0, profile_ini_finished = 0;
  std::string section, profile_section;
  std::string op_string, profile_op_string;
  int chat_update = 0;  // room to fetch at the next clock tick; 0 for none
  int sc_amount = 0;    // table requests whose replies are still due
};

// The agent of the last successful start; null when there is none.
TarvexObject* current_agent();
// One second, counted in frames of the current scene.
int second_frames();
// The local file name in the program's file area.
std::string local_path(const std::string& name);

}  // namespace tarvex
