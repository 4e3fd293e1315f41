/*
 * Gives the optional limit calls bodies that throw StoreError, so a store without limits need not
 * override them and a stray call cannot pass for a granted claim.
 */
#include "server/store/store.h"

namespace tarvexd::store {

// Only a store that answers holds_limits() is asked these.
int Store::take_buckets(const std::vector<Bucket>&, double) { throw StoreError("this store holds no limits"); }
Store::LoginClaim Store::claim_login(const std::string&, int, int64_t, int64_t) {
  throw StoreError("this store holds no limits");
}
void Store::end_login(const std::string&, bool, int64_t) { throw StoreError("this store holds no limits"); }
int Store::login_failures(const std::string&) { throw StoreError("this store holds no limits"); }
// Returning false here would read as the hour's sign-ups being used up.
bool Store::claim_signup(const std::string&, int, int64_t) { throw StoreError("this store holds no limits"); }

}  // namespace tarvexd::store
