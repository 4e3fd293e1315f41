// The game's online service: the Tarvex client behind the flow's ScoreClient,
// and, unless the player names another service or none, tarvexd's store and
// protocol run in-process on 127.0.0.1 with the database in the data folder.
#pragma once
#include <memory>
#include <string>

namespace hp {

class OnlineService {
 public:
  virtual ~OnlineService() = default;
  // Stops an embedded service after the last posts went out.
  virtual void stop() = 0;
};

enum class ServiceChoice { embedded, url, none };

// Connects the flow to the client. With `embedded`, starts the service for
// data_dir first; nullptr with a message when it cannot.
std::unique_ptr<OnlineService> start_online(ServiceChoice choice, const std::string& data_dir, std::string& error);

}  // namespace hp
