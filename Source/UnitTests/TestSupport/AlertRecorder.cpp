#include "TestSupport/AlertRecorder.h"

#include "Common/MsgHandler.h"

namespace
{
std::vector<std::string>& Texts()
{
  static std::vector<std::string> texts;
  return texts;
}

bool Record(const char*, const char* text, bool, Common::MsgType)
{
  Texts().push_back(text);
  return true;
}
} // namespace

AlertRecorder::AlertRecorder()
{
  Texts().clear();
  Common::RegisterMsgAlertHandler(&Record);
}

AlertRecorder::~AlertRecorder()
{
  Common::RegisterMsgAlertHandler(nullptr);
}

const std::vector<std::string>& AlertRecorder::texts() const
{
  return Texts();
}

void AlertRecorder::clear()
{
  Texts().clear();
}

bool AlertRecorder::Saw(const std::string& part) const
{
  for (const std::string& text : Texts())
  {
    if (text.find(part) != std::string::npos)
      return true;
  }
  return false;
}
