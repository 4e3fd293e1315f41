// How code finds the game it runs in. A Game (app/game.h) owns the parts of
// one running game and installs them on its thread while it runs; each part's
// accessor (rt(), ps(), tarvex::state(), the focus, the score client, HTTP,
// ads, the platform hooks) answers with the part installed on the calling
// thread. That costs one thread-local load, threads no context through every
// handler and leaves every caller as it was, and games on different threads
// never see each other's parts. A thread with nothing installed has parts of
// its own (a unit test that builds a bare Runtime), so no part is ever shared
// between threads either way.
#pragma once

namespace hp {

template <class T>
class Current {
 public:
  static T* installed() { return installed_; }
  // This thread's part: the installed one, else the thread's own.
  static T& get() { return installed_ ? *installed_ : own(); }
  // Installs p on this thread; returns the one it replaces.
  static T* install(T* p) {
    T* old = installed_;
    installed_ = p;
    return old;
  }

 private:
  static T& own() {
    thread_local T part;
    return part;
  }
  static inline thread_local T* installed_ = nullptr;
};

}  // namespace hp
