#pragma once
// The operator's commands. Each returns a process exit code and writes its
// result to out and its complaint to err; they act on an open store, so they
// work while the service runs on the same database.
#include <ostream>
#include <string>

#include "server/store/store.h"

namespace tarvexd::admin {

int game_create(store::Store& st, const std::string& name, const std::string& token, std::ostream& out,
                std::ostream& err);
int game_list(store::Store& st, std::ostream& out);
int table_create(store::Store& st, const std::string& token, const std::string& id, const std::string& order,
                 std::ostream& out, std::ostream& err);
int table_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err);
// `show` is "verified" (the table lists verified rows only) or "all".
int table_verified(store::Store& st, const std::string& token, const std::string& id, const std::string& show,
                   std::ostream& out, std::ostream& err);
// The newest runs sent for a table, with their state and why.
int run_list(store::Store& st, const std::string& token, const std::string& id, size_t limit, std::ostream& out,
             std::ostream& err);
int achievement_add(store::Store& st, const std::string& token, const std::string& id, const std::string& title,
                    std::ostream& out, std::ostream& err);
int achievement_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err);
int avatar_set(store::Store& st, const std::string& user, const std::string& file, std::ostream& out,
               std::ostream& err);
int stats_set(store::Store& st, const std::string& token, const std::string& id, const std::string& value,
              std::ostream& out, std::ostream& err);
int stats_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err);

}  // namespace tarvexd::admin
