// The error pair's log "Tarvex_Log.txt": session lines and one line for each
// change of the pair, sampled once per frame by the agent.
#pragma once

namespace tarvex {

void error_log_step();
void log_session_end();

}  // namespace tarvex
