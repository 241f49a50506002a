#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDialogs.h"

namespace testsupport {

// Answers file dialogs from a queue (nullopt = Cancel) and keeps what was asked.
class FakeFileDialogs : public FileDialogService {
 public:
  FakeFileDialogs() { SetFileDialogs(this); }
  ~FakeFileDialogs() override { SetFileDialogs(nullptr); }

  std::optional<std::string> Execute(const TFileDialogSettings& settings) override {
    asked.push_back(settings);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<std::optional<std::string>> answers;
  std::vector<TFileDialogSettings> asked;
};

}  // namespace testsupport
