// Named sounds. Playing starts a new instance; stopping a name stops every
// playing instance of it.
#pragma once
#include <string>
#include <vector>

namespace hp {

class Audio {
 public:
  virtual ~Audio() = default;
  virtual void play(const std::string& name) = 0;
  virtual void stop(const std::string& name) = 0;
  virtual bool playing(const std::string& name) const = 0;
};

// No device: keeps what was played and stopped, so tests can read it.
class RecordingAudio : public Audio {
 public:
  struct Event {
    bool play;
    std::string name;
  };
  void play(const std::string& name) override { record({true, name}); }
  void stop(const std::string& name) override { record({false, name}); }
  bool playing(const std::string&) const override { return false; }
  int count(const std::string& name, bool play = true) const {
    int n = 0;
    for (auto& e : events) n += (e.play == play && e.name == name);
    return n;
  }
  std::vector<Event> events;

 private:
  void record(Event e) {
    if (events.size() >= 100000) events.erase(events.begin(), events.begin() + 50000);  // long runs stay bounded
    events.push_back(std::move(e));
  }
};

}  // namespace hp
