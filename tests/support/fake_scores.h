// A service client for tests behind the flow's ScoreClient: it becomes ready
// when the test says, answers ranks from a table the test fills, and records
// every start and submission.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "flow/score_client.h"

namespace hp::test {

class FakeScores : public ScoreClient {
 public:
  struct Submission {
    int table;
    std::string user;
    double score;
    int type;
    long frame;
  };
  int ready = -1;  // what status() answers
  int starts = 0;
  std::vector<Submission> submitted;
  std::map<int, std::pair<std::string, double>> table1;  // rank -> (user, score)
  long* frame_source = nullptr;                          // the frame a submission is stamped with

  FakeScores() { set_score_client(this); }
  ~FakeScores() override { set_score_client(nullptr); }

  void start() override {
    ++starts;
    ready = -1;
  }
  int status() override { return ready; }
  void submit(int table, const std::string& user, double score, int type) override {
    submitted.push_back({table, user, score, type, frame_source ? *frame_source : 0});
  }
  std::string user(int table, int rank) override {
    auto it = table1.find(rank);
    return table == 1 && it != table1.end() ? it->second.first : "N/A";
  }
  double score(int table, int rank) override {
    auto it = table1.find(rank);
    return table == 1 && it != table1.end() ? it->second.second : 0;
  }
};

}  // namespace hp::test
