// The runtime's set-up and services. The rest of Runtime lives by concern:
// scenes.cpp (the order and entering), store.cpp (creating, handles, kind
// queries), queries.cpp (masks, overlap queries, the static index),
// frame.cpp (the frame's phases, drawing), contacts.cpp (the contact pass),
// dump.cpp (the JSON dump).
#include "runtime.h"

#include <stdexcept>

#include "backend.h"
#include "current.h"

namespace hp {

Runtime& rt() {
  Runtime* r = Current<Runtime>::installed();
  if (!r) throw std::logic_error("no runtime");
  return *r;
}
void set_current_runtime(Runtime* r) { Current<Runtime>::install(r); }

// A new runtime is its thread's current one until another is installed, so a
// test or a tool that builds one needs nothing more.
Runtime::Runtime() : draw_(sprites_) { Current<Runtime>::install(this); }

Runtime::~Runtime() {
  slots_.clear();
  if (Current<Runtime>::installed() == this) Current<Runtime>::install(nullptr);
}

void Runtime::set_backend(Backend* b) {
  backend_ = b;
  draw_.set_renderer(b ? &b->renderer() : nullptr);
}

Audio& Runtime::audio() { return backend_ ? backend_->audio() : recorded_audio_; }

void Runtime::set_fixed_seed(std::uint64_t seed) {
  random_.set_fixed_seed(seed);
  // Distinct streams from the same seed, so the side sources never mirror the play's.
  service_random_.set_fixed_seed(seed ^ 0x9e3779b97f4a7c15ULL);
  cosmetic_random_.set_fixed_seed(seed ^ 0xc2b2ae3d27d4eb4fULL);
}

}  // namespace hp
