#pragma once

#include <string>
#include <vector>

#include "Common/MsgHandler.h"

// Records every alert shown while it lives and answers "continue" to each, so that tests can
// check programming-error reports without stopping.
class AlertRecorder
{
public:
  AlertRecorder()
  {
    Texts().clear();
    Common::RegisterMsgAlertHandler(&Record);
  }
  ~AlertRecorder() { Common::RegisterMsgAlertHandler(nullptr); }
  AlertRecorder(const AlertRecorder&) = delete;
  AlertRecorder& operator=(const AlertRecorder&) = delete;

  const std::vector<std::string>& texts() const { return Texts(); }
  void clear() { Texts().clear(); }
  bool Saw(const std::string& part) const
  {
    for (const std::string& text : Texts())
    {
      if (text.find(part) != std::string::npos)
        return true;
    }
    return false;
  }

private:
  static std::vector<std::string>& Texts()
  {
    static std::vector<std::string> texts;
    return texts;
  }
  static bool Record(const char*, const char* text, bool, Common::MsgType)
  {
    Texts().push_back(text);
    return true;
  }
};
