// The public routines of the Tarvex service client. Each takes and gives
// dynamic values (a number or a text); a routine without a result gives
// nothing. None of them waits for the service: requests go out, and their
// replies change the client's local copies in later frames.
#pragma once
#include "runtime/kinds.h"
#include "runtime/value.h"

using hp::Value;

// Start-up, status and login state.
Value Tarvex_Init(const Value& token, const Value& agent_kind);
Value Tarvex_Status();
void Tarvex_Status_Clear();
Value Tarvex_Updates();
Value Tarvex_Server_Datetime();
Value Tarvex_Account_LoggedIn();
Value Tarvex_Account_Username();

// High-score tables.
void Tarvex_HS_Submit(const Value& table, const Value& user, const Value& score, const Value& type);
Value Tarvex_HS_Count(const Value& table);
Value Tarvex_HS_User(const Value& table, const Value& rank);
Value Tarvex_HS_Score(const Value& table, const Value& rank);
Value Tarvex_HS_Timestamp(const Value& table, const Value& rank);
Value Tarvex_HS_Rank(const Value& table, const Value& user);

// Time-limited extracts of a table.
void Tarvex_THS_Request(const Value& table, const Value& from, const Value& to);
void Tarvex_THS_Clear(const Value& table);
Value Tarvex_THS_Count(const Value& table);
Value Tarvex_THS_User(const Value& table, const Value& rank);
Value Tarvex_THS_Score(const Value& table, const Value& rank);
Value Tarvex_THS_Timestamp(const Value& table, const Value& rank);
Value Tarvex_THS_Rank(const Value& table, const Value& user);

// Date-times and the service's text form of them.
Value Tarvex_Backend_ClientToServer_Datetime(const Value& v);
Value Tarvex_Backend_ServerToClient_Datetime(const Value& s);

// Errors and the debug log.
Value Tarvex_Error_System();
Value Tarvex_Error_Spec();
void Tarvex_Error_Clear();
Value Tarvex_Error_Desc(const Value& system, const Value& specific);
void Tarvex_Error_Debugging(const Value& on);

// Chat: fetching a room (the ready transition fetches room 1).
void Tarvex_Chat_Update(const Value& room);

namespace tarvex {
// Registers the agent kind Tarvex_Object.
void register_service_kinds(hp::KindRegistry& reg);
}  // namespace tarvex
