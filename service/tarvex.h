// The public routines of the Tarvex service client. Each takes and gives
// dynamic values (a number or a text); a routine without a result gives
// nothing. None of them waits for the service: requests go out, and their
// replies change the client's local copies in later frames.
#pragma once
#include "runtime/engine/kinds.h"
#include "runtime/engine/value.h"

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

// Verified runs (our own extension). Tarvex_Run_Start asks for a ticket for
// a run of the table under the user; once it has arrived, Tarvex_Run_Ticket
// answers its id and Tarvex_Run_Seed the seed the run is to be played from
// (both 0 while none is held). Tarvex_Run_Submit posts a finished run's
// replay text with the ticket it was played under, after its score.
void Tarvex_Run_Start(const Value& table, const Value& user);
Value Tarvex_Run_Ticket();
Value Tarvex_Run_Seed();
void Tarvex_Run_Submit(const Value& table, const Value& user, const Value& score, const Value& ticket,
                       const Value& replay);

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

// Accounts and avatars. Login and sign-up post at once; their outcome is
// polled through Tarvex_Status.
void Tarvex_Account_Login(const Value& user, const Value& password);
void Tarvex_Account_SignUp(const Value& user, const Value& password, const Value& firstname, const Value& lastname,
                           const Value& email, const Value& website);
void Tarvex_Account_Logout();
Value Tarvex_Avatar(const Value& user);

// Achievements.
Value Tarvex_Ach_Count();
Value Tarvex_Ach_Has(const Value& id);
Value Tarvex_Ach_Title(const Value& id);
void Tarvex_Ach_Submit(const Value& id);

// The game's shared INI, read from its local copy and uploaded in chunks.
Value Tarvex_INI_Read_Real(const Value& section, const Value& key, const Value& def);
Value Tarvex_INI_Read_String(const Value& section, const Value& key, const Value& def);
Value Tarvex_INI_Key_Exists(const Value& section, const Value& key);
Value Tarvex_INI_Section_Exists(const Value& section);
void Tarvex_INI_Write_Real(const Value& section, const Value& key, const Value& number);
void Tarvex_INI_Write_String(const Value& section, const Value& key, const Value& text);
void Tarvex_INI_Update();
Value Tarvex_INI_Uploading();

// Statistics.
Value Tarvex_Stats_Plays();
Value Tarvex_Stats_User_Playing_Count();
Value Tarvex_Stats_User_Playing(const Value& slot);
Value Tarvex_Stats_Get(const Value& id);
void Tarvex_Stats_Increase(const Value& id, const Value& amount);
void Tarvex_Stats_Decrease(const Value& id, const Value& amount);
void Tarvex_Stats_Set(const Value& id, const Value& value);
void Tarvex_Stats_Update();

// Chat rooms 1 to 999, slots 1 to 30 (the ready transition fetches room 1).
Value Tarvex_Chat_Line(const Value& room, const Value& slot);
Value Tarvex_Chat_Timestamp(const Value& room, const Value& slot);
Value Tarvex_Chat_Reset();
Value Tarvex_Chat_Submit(const Value& room, const Value& text);
void Tarvex_Chat_Update(const Value& room);

// The logged-in user's profile.
Value Tarvex_Profile_Get_Birthday_Day();
Value Tarvex_Profile_Get_Birthday_Month();
Value Tarvex_Profile_Get_Birthday_Year();
Value Tarvex_Profile_Get_Email();
Value Tarvex_Profile_Get_Firstname();
Value Tarvex_Profile_Get_Lastname();
Value Tarvex_Profile_Get_Website();
Value Tarvex_Profile_Get_JoinDate();
Value Tarvex_Profile_Get_LastLogin();
Value Tarvex_Profile_Set_Birthday_Day(const Value& day);
Value Tarvex_Profile_Set_Birthday_Month(const Value& month);
Value Tarvex_Profile_Set_Birthday_Year(const Value& year);
Value Tarvex_Profile_Set_Firstname(const Value& firstname);
Value Tarvex_Profile_Set_Lastname(const Value& lastname);
Value Tarvex_Profile_Set_Website(const Value& website);
Value Tarvex_Profile_Key_Exists(const Value& key);
Value Tarvex_Profile_Read_Real(const Value& key, const Value& def);
Value Tarvex_Profile_Read_String(const Value& key, const Value& def);
void Tarvex_Profile_Write_Real(const Value& key, const Value& number);
void Tarvex_Profile_Write_String(const Value& key, const Value& text);
Value Tarvex_Profile_Uploading();

namespace tarvex {
// Registers the agent kind Tarvex_Object.
void register_service_kinds(hp::KindRegistry& reg);
}  // namespace tarvex
