#include "service/routines.h"

#include <type_traits>
#include <utility>

#include "service/tarvex.h"

namespace tarvex {

namespace {

template <class R, class... A, std::size_t... I>
hp::Value invoke(R (*fn)(A...), const std::vector<hp::Value>& args, std::index_sequence<I...>) {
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
  r.arity = static_cast<int>(sizeof...(A));
  r.has_result = !std::is_void_v<R>;
  r.call = [fn](const std::vector<hp::Value>& args) { return invoke(fn, args, std::index_sequence_for<A...>{}); };
  return r;
}

#define ROUTINE(name) routine(#name, &name)

}  // namespace

const std::vector<Routine>& routines() {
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
      ROUTINE(Tarvex_Chat_Update),
  };
  return table;
}

const Routine* find_routine(const std::string& name) {
  for (const Routine& r : routines())
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace tarvex
