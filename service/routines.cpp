/*
 * Lets a public routine be called by its name with a vector of values. ROUTINE hands a function's
 * name and address to routine(), which reads the arity and the presence of a result from the
 * function's type and wraps the call in a lambda; invoke() then spreads the vector over the
 * parameters. routines() builds the table on its first call, and find_routine() searches it.
 * Callers compare the number of arguments with arity first, because the wrapper does not.
 */
#include "service/routines.h"

#include <type_traits>
#include <utility>

#include "service/tarvex.h"

namespace tarvex {

namespace {

template <class R, class... A, std::size_t... I>
hp::Value invoke(R (*fn)(A...), const std::vector<hp::Value>& args, std::index_sequence<I...>) {
  // A void call cannot be returned as a Value, so that branch is chosen at compile time and gives
  // 0; has_result tells this 0 from a real one.
  if constexpr (std::is_void_v<R>) {
    fn(args[I]...);
    return 0;
  } else {
    return fn(args[I]...);
  }
}

template <class R, class... A>
Routine routine(const char* name, R (*fn)(A...)) {
  Routine r;
  r.name = name;
  // Counted from the parameter list: Tarvex_Run_Submit gets 5, and has_result false.
  r.arity = static_cast<int>(sizeof...(A));
  r.has_result = !std::is_void_v<R>;
  // The function pointer is captured by value, so the lambda outlives this call.
  r.call = [fn](const std::vector<hp::Value>& args) { return invoke(fn, args, std::index_sequence_for<A...>{}); };
  return r;
}

// The name is made from the identifier itself, so the text and the function cannot drift apart.
#define ROUTINE(name) routine(#name, &name)

}  // namespace

const std::vector<Routine>& routines() {
  // A routine can be found by name only if it is listed here. The table is constant once built, so
  // pointers into it stay good.
  static const std::vector<Routine> table = {
      ROUTINE(Tarvex_Init),
      ROUTINE(Tarvex_Status),
      ROUTINE(Tarvex_Status_Clear),
      ROUTINE(Tarvex_Updates),
      ROUTINE(Tarvex_Server_Datetime),
      ROUTINE(Tarvex_Account_LoggedIn),
      ROUTINE(Tarvex_Account_Username),
      ROUTINE(Tarvex_HS_Submit),
      ROUTINE(Tarvex_HS_Count),
      ROUTINE(Tarvex_HS_User),
      ROUTINE(Tarvex_HS_Score),
      ROUTINE(Tarvex_HS_Timestamp),
      ROUTINE(Tarvex_HS_Rank),
      ROUTINE(Tarvex_Run_Start),
      ROUTINE(Tarvex_Run_Ticket),
      ROUTINE(Tarvex_Run_Seed),
      ROUTINE(Tarvex_Run_Submit),
      ROUTINE(Tarvex_THS_Request),
      ROUTINE(Tarvex_THS_Clear),
      ROUTINE(Tarvex_THS_Count),
      ROUTINE(Tarvex_THS_User),
      ROUTINE(Tarvex_THS_Score),
      ROUTINE(Tarvex_THS_Timestamp),
      ROUTINE(Tarvex_THS_Rank),
      ROUTINE(Tarvex_Backend_ClientToServer_Datetime),
      ROUTINE(Tarvex_Backend_ServerToClient_Datetime),
      ROUTINE(Tarvex_Error_System),
      ROUTINE(Tarvex_Error_Spec),
      ROUTINE(Tarvex_Error_Clear),
      ROUTINE(Tarvex_Error_Desc),
      ROUTINE(Tarvex_Error_Debugging),
      ROUTINE(Tarvex_Account_Login),
      ROUTINE(Tarvex_Account_SignUp),
      ROUTINE(Tarvex_Account_Logout),
      ROUTINE(Tarvex_Avatar),
      ROUTINE(Tarvex_Ach_Count),
      ROUTINE(Tarvex_Ach_Has),
      ROUTINE(Tarvex_Ach_Title),
      ROUTINE(Tarvex_Ach_Submit),
      ROUTINE(Tarvex_INI_Read_Real),
      ROUTINE(Tarvex_INI_Read_String),
      ROUTINE(Tarvex_INI_Key_Exists),
      ROUTINE(Tarvex_INI_Section_Exists),
      ROUTINE(Tarvex_INI_Write_Real),
      ROUTINE(Tarvex_INI_Write_String),
      ROUTINE(Tarvex_INI_Update),
      ROUTINE(Tarvex_INI_Uploading),
      ROUTINE(Tarvex_Stats_Plays),
      ROUTINE(Tarvex_Stats_User_Playing_Count),
      ROUTINE(Tarvex_Stats_User_Playing),
      ROUTINE(Tarvex_Stats_Get),
      ROUTINE(Tarvex_Stats_Increase),
      ROUTINE(Tarvex_Stats_Decrease),
      ROUTINE(Tarvex_Stats_Set),
      ROUTINE(Tarvex_Stats_Update),
      ROUTINE(Tarvex_Chat_Line),
      ROUTINE(Tarvex_Chat_Timestamp),
      ROUTINE(Tarvex_Chat_Reset),
      ROUTINE(Tarvex_Chat_Submit),
      ROUTINE(Tarvex_Chat_Update),
      ROUTINE(Tarvex_Profile_Get_Birthday_Day),
      ROUTINE(Tarvex_Profile_Get_Birthday_Month),
      ROUTINE(Tarvex_Profile_Get_Birthday_Year),
      ROUTINE(Tarvex_Profile_Get_Email),
      ROUTINE(Tarvex_Profile_Get_Firstname),
      ROUTINE(Tarvex_Profile_Get_Lastname),
      ROUTINE(Tarvex_Profile_Get_Website),
      ROUTINE(Tarvex_Profile_Get_JoinDate),
      ROUTINE(Tarvex_Profile_Get_LastLogin),
      ROUTINE(Tarvex_Profile_Set_Birthday_Day),
      ROUTINE(Tarvex_Profile_Set_Birthday_Month),
      ROUTINE(Tarvex_Profile_Set_Birthday_Year),
      ROUTINE(Tarvex_Profile_Set_Firstname),
      ROUTINE(Tarvex_Profile_Set_Lastname),
      ROUTINE(Tarvex_Profile_Set_Website),
      ROUTINE(Tarvex_Profile_Key_Exists),
      ROUTINE(Tarvex_Profile_Read_Real),
      ROUTINE(Tarvex_Profile_Read_String),
      ROUTINE(Tarvex_Profile_Write_Real),
      ROUTINE(Tarvex_Profile_Write_String),
      ROUTINE(Tarvex_Profile_Uploading),
  };
  return table;
}

const Routine* find_routine(const std::string& name) {
  // The match is exact, letter case included; an unknown name gives nullptr, which the caller must
  // test for.
  for (const Routine& r : routines())
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace tarvex
