#pragma once

// The log categories and levels, apart from the logging functions (Common/Logging/Log.h) so
// that alerts and assertions, which name a category, do not pull those into every file.

namespace Common::Log
{
// Values and order are part of the logger settings file's meaning (one key per short name).
enum class LogType : int
{
  ACHIEVEMENTS,
  ACTIONREPLAY,
  AUDIO,
  AI,
  BOOT,
  CP,
  COMMON,
  CONSOLE,
  CI,
  CORE,
  DIO,
  DSPHLE,
  DSPLLE,
  DSPMAILS,
  DSP,
  DVD,
  AMMB,
  AMMB_NET,
  JIT,
  EXI,
  FILEMON,
  FRAMEDUMP,
  GDB_STUB,
  GP,
  HOST_GPU,
  HSP,
  IOS,
  IOS_DI,
  IOS_ES,
  IOS_FS,
  IOS_NET,
  IOS_SD,
  IOS_SSL,
  IOS_STM,
  IOS_USB,
  IOS_WC24,
  IOS_WFS,
  IOS_WIIMOTE,
  MASTER,
  MI,
  MEMCARD_MANAGER,
  NETPLAY,
  HLE,
  OSREPORT,
  OSREPORT_HLE,
  PE,
  PI,
  POWERPC,
  SI,
  SI_AMBB,
  SI_CARD,
  SI_JVS,
  SP1,
  SYMBOLS,
  VIDEO,
  VI,
  WII_IPC,
  WIIMOTE,

  NUMBER_OF_LOGS
};

static_assert(static_cast<int>(LogType::NUMBER_OF_LOGS) == 58);

enum class LogLevel : int
{
  LNOTICE = 1,
  LERROR = 2,
  LWARNING = 3,
  LINFO = 4,
  LDEBUG = 5,
};
} // namespace Common::Log
