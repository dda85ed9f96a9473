#pragma once

#include <string>
#include <vector>

// Records every alert shown while it lives and answers "continue" to each, so that tests can
// check programming-error reports without stopping.
class AlertRecorder
{
public:
  AlertRecorder();
  ~AlertRecorder();
  AlertRecorder(const AlertRecorder&) = delete;
  AlertRecorder& operator=(const AlertRecorder&) = delete;

  const std::vector<std::string>& texts() const;
  void clear();
  // What yes/no questions are answered from now on (assertions always continue).
  void AnswerQuestions(bool answer);
  bool Saw(const std::string& part) const;
};
