/*
 * Installs one process-wide message handler that appends alert texts to a static list under a
 * lock. The list and the current answer belong to the process, not to an instance, so constructing
 * a recorder discards whatever an earlier one gathered.
 */
#include "TestSupport/AlertRecorder.h"

#include <mutex>

#include "Common/MsgHandler.h"

namespace
{
std::vector<std::string>& Texts()
{
  static std::vector<std::string> texts;
  return texts;
}

// Alerts may come from several threads at once (shader compiler workers, for one).
std::mutex s_texts_lock;
bool s_answer = true;

bool Record(const char*, const char* text, bool yes_no, Common::MsgType)
{
  std::lock_guard lock(s_texts_lock);
  Texts().push_back(text);
  // Alerts that are not questions get true whatever s_answer holds.
  return yes_no ? s_answer : true;
}
} // namespace

AlertRecorder::AlertRecorder()
{
  Texts().clear();
  s_answer = true;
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

void AlertRecorder::AnswerQuestions(bool answer)
{
  std::lock_guard lock(s_texts_lock);
  s_answer = answer;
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
