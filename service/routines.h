// Every public routine by its name, for drivers that call them from text
// (tarvex-cli).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/engine/value.h"

namespace tarvex {

struct Routine {
  std::string name;
  int arity = 0;
  bool has_result = true;
  std::function<hp::Value(const std::vector<hp::Value>&)> call;
};

const std::vector<Routine>& routines();
const Routine* find_routine(const std::string& name);

}  // namespace tarvex
