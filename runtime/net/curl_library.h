// libcurl, opened when the first request goes out rather than when the
// program starts: the library and its TLS stack are dozens of shared objects,
// and mapping them cost more than the rest of a headless start-up together.
// Runs that never use the network (rule checks, replays, --no-service) never
// load them.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "http.h"  // default_curl_libraries

namespace hp {

// The libcurl calls the transport makes, resolved from the opened library.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

// Opens the first of `names` that loads and has every call above, and
// initialises it; null and a message naming what failed otherwise. The
// library stays loaded for the rest of the program.
std::shared_ptr<const CurlApi> open_curl_library(const std::vector<std::string>& names, std::string& error);

// The process's libcurl, opened once on the first call; null (and the same
// message on every call) when it cannot be loaded.
std::shared_ptr<const CurlApi> curl_library(std::string& error);

}  // namespace hp
