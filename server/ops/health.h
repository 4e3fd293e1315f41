#pragma once
// Whether writes succeed: the outcome of the last write, from requests and
// from the upkeep's probe write every few seconds, so that /healthz fails
// while no write can succeed (disk full, a read-only or deleted database)
// and recovers once one does. Changes are said on standard error; the
// public health answer says only ok or not ok.
#include <mutex>
#include <string>
#include <string_view>

namespace tarvexd::ops {

class WriteHealth {
 public:
  void succeeded();
  void failed(std::string_view cause);
  bool ok();

 private:
  std::mutex m_;
  bool ok_ = true;
};

}  // namespace tarvexd::ops
