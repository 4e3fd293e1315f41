/*
 * Loads libcurl at run time and fills a table of function pointers, so the program itself does not
 * link against it. Candidate names are tried in order; one that cannot be opened, lacks a call or
 * fails to initialise adds its reason to a list, and the next is tried. Only a complete,
 * initialised table is handed out. A process-wide accessor runs this search once and keeps either
 * the table or the message.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace hp {

namespace {

// Stores the address of one symbol, cast to the type of the field it goes into; when the symbol is
// absent, its name is left in missing for the error text.
template <class F>
bool resolve(void* lib, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(dlsym(lib, name));
  if (!into) missing = name;
  return into != nullptr;
}

}  // namespace

const std::vector<std::string>& default_curl_libraries() {
  static const std::vector<std::string> names{"libcurl.so.4", "libcurl-gnutls.so.4"};
  return names;
}

std::shared_ptr<const CurlApi> open_curl_library(const std::vector<std::string>& names, std::string& error) {
  std::string tried;
  for (const std::string& name : names) {
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      tried += (tried.empty() ? "" : "; ") + std::string(why ? why : name + ": cannot be opened");
      continue;
    }
    auto api = std::make_shared<CurlApi>();
    std::string missing;
    // The && chain stops at the first absent symbol, so missing names exactly that one.
    bool ok = resolve(lib, "curl_global_init", api->global_init, missing) &&
              resolve(lib, "curl_multi_init", api->multi_init, missing) &&
              resolve(lib, "curl_multi_cleanup", api->multi_cleanup, missing) &&
              resolve(lib, "curl_multi_add_handle", api->multi_add_handle, missing) &&
              resolve(lib, "curl_multi_remove_handle", api->multi_remove_handle, missing) &&
              resolve(lib, "curl_multi_perform", api->multi_perform, missing) &&
              resolve(lib, "curl_multi_poll", api->multi_poll, missing) &&
              resolve(lib, "curl_multi_info_read", api->multi_info_read, missing) &&
              resolve(lib, "curl_easy_init", api->easy_init, missing) &&
              resolve(lib, "curl_easy_cleanup", api->easy_cleanup, missing) &&
              resolve(lib, "curl_easy_setopt", api->easy_setopt, missing) &&
              resolve(lib, "curl_easy_getinfo", api->easy_getinfo, missing) &&
              resolve(lib, "curl_slist_append", api->slist_append, missing) &&
              resolve(lib, "curl_slist_free_all", api->slist_free_all, missing);
    if (!ok) {
      // Too old a libcurl (curl_multi_poll came with 7.66): try the next name.
      tried += (tried.empty() ? "" : "; ") + name + " has no " + missing;
      dlclose(lib);
      continue;
    }
    if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      tried += (tried.empty() ? "" : "; ") + name + " did not initialise";
      continue;  // left loaded: curl may have half set itself up
    }
    // The handle is deliberately not closed here: the pointers in the table are valid only while
    // the library stays mapped.
    return api;
  }
  error = "cannot load libcurl (" + (tried.empty() ? std::string("no library named") : tried) + ")";
  return nullptr;
}

// A failed search is not repeated: later calls copy the stored message into error and return null
// again. On success error is left untouched.
std::shared_ptr<const CurlApi> curl_library(std::string& error) {
  static std::once_flag once;
  static std::shared_ptr<const CurlApi> api;
  static std::string failure;
  std::call_once(once, [] { api = open_curl_library(default_curl_libraries(), failure); });
  if (!api) error = failure;
  return api;
}

}  // namespace hp
