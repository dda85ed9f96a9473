/*
 * Runs the netplay mode from service start-up to exit code. RunNetplaySession starts the shared
 * emulator services, checks the game, gives netplay a compatibility text, then hosts or joins and
 * alternates between the lobby and one runtime per game. A host also runs a client of its own over
 * the loopback address, so both roles share the same loop afterwards. SessionUI links netplay's
 * callbacks with this thread: it holds the client and the running game as plain pointers, which
 * must be cleared before either object is destroyed.
 */
#include "runner/Netplay/NetplaySession.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/System.h"
#include "UICommon/GameFile.h"
#include "UICommon/UICommon.h"
#include "runner/Netplay/NetplayFingerprint.h"
#include "runner/Netplay/NetplayLobby.h"
#include "runner/Netplay/SessionUI.h"
#include "runner/Runtime.h"
#include "runner/Settings/GameRoot.h"

namespace corvane::frontend
{
namespace
{
void Print(std::string_view text)
{
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct SessionSetting
{
  const char* section;
  const char* key;
  std::string value;
};

// Runs after SessionServices has initialized UICommon, and returns without writing when there is
// no base layer.
void WriteSessionSettings()
{
  const std::shared_ptr<Config::Layer> base = Config::GetLayer(Config::LayerType::Base);
  if (!base)
    return;
  const SessionSetting settings[] = {
      {"Core", "CPUThread", Common::BoolToString(true)},
      // The static recompilation core.
      {"Core", "CPUCore", Common::IntToString(6)},
      {"NetPlay", "SyncSaves", Common::BoolToString(true)},
      {"NetPlay", "WriteSaveData", Common::BoolToString(true)},
      {"NetPlay", "SyncAllWiiSaves", Common::BoolToString(false)},
      {"NetPlay", "SyncCodes", Common::BoolToString(false)},
      {"NetPlay", "StrictSettingsSync", Common::BoolToString(true)},
      {"NetPlay", "NetworkMode", "fixeddelay"},
      {"NetPlay", "UseIndex", Common::BoolToString(false)},
  };
  for (const SessionSetting& setting : settings)
  {
    if (base->Set(Config::Location{Config::System::Orvex, setting.section, setting.key},
                  setting.value))
    {
      Config::OnConfigChanged();
    }
  }
}

// The emulator services for the whole netplay mode; the runtimes made meanwhile share them.
class SessionServices
{
public:
  explicit SessionServices(const RuntimeOptions& options)
  {
    // The user directory is set first, because the log path on the next line and Init depend on
    // it.
    UICommon::SetUserDirectory(options.user_directory.string(), options.environment.user_folders);
    File::CreateFullPath(File::GetUserPath(File::D_LOGS_IDX));
    UICommon::Init(Core::System::GetInstance());
    Runtime::SetSharedUICommon(true);
  }
  ~SessionServices()
  {
    Runtime::SetSharedUICommon(false);
    UICommon::Shutdown();
  }
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;
};

// Adapter that lets SessionUI stop a runtime without knowing its type. It keeps a reference, so it
// must not be used after the runtime is reset.
class RuntimeStop final : public StoppableGame
{
public:
  explicit RuntimeStop(Runtime& runtime) : m_runtime(runtime) {}
  void RequestStop() override { m_runtime.RequestStop(); }

private:
  Runtime& m_runtime;
};
} // namespace

// Maps by table, not by offset: 1 gives 15 while 3 gives 11. A result outside 0 to 6 gives 1, the
// same code as a failed host or game.
int ExitCodeForConnectResult(uint8_t result)
{
  switch (result)
  {
  case 0:
    return 10;
  case 1:
    return 15;
  case 2:
    return 14;
  case 3:
    return 11;
  case 4:
    return 16;
  case 5:
    return 12;
  case 6:
    return 13;
  default:
    return 1;
  }
}

int RunNetplaySession(RuntimeOptions options, FrontendSettings settings,
                      NetplaySessionOptions session)
{
  if (session.controllers.empty())
    return 2;

  Print("netplay: initializing Orvex services\n");
  // Declared before the game, the interface, the server and the client, so on each later return it
  // is destroyed after them and UICommon::Shutdown follows their destructors.
  SessionServices services(options);
  WriteSessionSettings();

  auto game =
      std::make_shared<const UICommon::GameFile>((options.game_root / "sys/main.dol").string());
  if (!game->IsValid())
    return 2;
  const GameRootInfo root = InspectGameRoot(options.game_root);
  if (!root.valid)
    return 2;

  Print("netplay: validating compatibility\n");
  NetPlay::SetCompatibilityText(runner::ComputeNetplayFingerprint(options, root));
  Print("netplay: compatibility validated\n");

  // The interface outlives the client and the server, which report to it until they are gone.
  SessionUI ui(game);
  const NetPlay::TraversalSettings direct{};
  std::unique_ptr<NetPlay::NetPlayServer> server;
  std::unique_ptr<NetPlay::NetPlayClient> client;
  const auto pads = static_cast<u8>(session.controllers.size());
  Core::System& system = Core::System::GetInstance();
  if (session.mode != 0)
  {
    Print(fmt::format("netplay: connecting to {}:{}\n", session.host, session.port));
    client = std::make_unique<NetPlay::NetPlayClient>(system, session.host, session.port, &ui,
                                                      session.nickname, direct, pads);
  }
  else
  {
    Print(fmt::format("netplay: opening host on UDP port {}\n", session.port));
    ui.SetIsHost(true);
    server = std::make_unique<NetPlay::NetPlayServer>(session.port, &ui, direct);
    if (!server->IsConnected())
    {
      // Most often another program (or a second runner) holds the port.
      if (const std::string status = ui.GetStatus(); !status.empty())
        Print("netplay: " + status + "\n");
      Print(
          fmt::format("netplay: the host cannot open UDP port {}; is it in use?\n", session.port));
      return 1;
    }
    server->SetHostInputAuthority(false);
    const bool automatic = session.buffer == "auto";
    server->SetAutoPadBuffer(automatic);
    // "8" is read to its end and passes 8 on, while "8x" stops at the x and leaves the buffer size
    // alone.
    u32 frames = 0;
    const char* end = session.buffer.data() + session.buffer.size();
    if (!automatic && std::from_chars(session.buffer.data(), end, frames).ptr == end)
      server->AdjustPadBufferSize(frames);
    server->ChangeGame(game->GetSyncIdentifier(), root.game_name);
    // The host plays through a client as well. It asks the server for its port instead of reusing
    // session.port.
    client = std::make_unique<NetPlay::NetPlayClient>(system, "127.0.0.1", server->GetPort(), &ui,
                                                      session.nickname, direct, pads);
  }

  if (!client->IsConnected())
  {
    const u8 result = client->LastHelloResult();
    if (const std::string status = ui.GetStatus(); !status.empty())
      Print("netplay: " + status + "\n");
    return ExitCodeForConnectResult(result);
  }

  // From here on SetHostWiiSyncData can reach the client; calls before this find a null pointer
  // and do nothing.
  ui.SetClient(client.get());
  Print("netplay: connected; opening lobby\n");
  int exit_code = 0;
  while (RunNetplayLobby(options, settings, session, ui, *client, server.get()))
  {
    RuntimeCreateResult created = Runtime::Create(Core::System::GetInstance(), options);
    if (!created.runtime)
    {
      Print("netplay: initialization failed: " + created.error->message + "\n");
      exit_code = 1;
      break;
    }
    RuntimeStop stop(*created.runtime);
    ui.SetRunningGame(&stop);
    const RuntimeRunResult result = created.runtime->Run();
    // Must come before the runtime is reset and before stop leaves scope. The call waits for the
    // lock that StopRunningGame holds, so a stop request in progress finishes first.
    ui.SetRunningGame(nullptr);

    client->RequestStopGame();
    client->StopGame();
    // The runtime is gone before the ready state is withdrawn and the lobby opens again, so the
    // next one is not created beside it.
    created.runtime.reset();
    client->SendReadyState(false);
    // A failed game does not end the session while the connection lasts: the lobby opens again,
    // but exit_code stays 1 even if later games succeed.
    if (result.status != 0)
    {
      Print("netplay: game failed: " + (result.error ? result.error->message : std::string()) +
            "\n");
      exit_code = 1;
    }
    if (ui.ConnectionLost())
      break;
  }
  if (const std::string status = ui.GetStatus(); ui.ConnectionLost() && !status.empty())
    Print("netplay: " + status + "\n");
  // The interface must drop its pointer before the client is destroyed; the client then goes
  // before the server it may be connected to.
  ui.SetClient(nullptr);
  client.reset();
  server.reset();
  return exit_code;
}
} // namespace corvane::frontend
