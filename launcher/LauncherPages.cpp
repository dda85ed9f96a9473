/*
 * Draws the launcher's pages with Dear ImGui and carries what the user picks into the settings
 * record. FillPageMirrors first copies that record into the mirrors in LauncherState that the
 * controls edit. Most controls go through SaveSetting, which saves at the moment of change and
 * undoes a failed save; the netplay fields wait in their mirrors until ApplyNetplaySettings.
 * Buttons that start the game only set launchMode and leaveLoop, and the window loop acts on them.
 * Text shared with dialogs and the import thread is read under the mutex of its owner.
 */
#include "launcher/LauncherPages.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include <imgui.h>

#include "Common/FileSystem/UTF8Path.h"
#include "launcher/LauncherFolders.h"
#include "launcher/LauncherWindow.h"
#include "runner/Settings/FrontendSettings.h"

namespace corvane::launcher
{
namespace
{
const ImVec4 kAccentYellow(0.98f, 0.85f, 0.20f, 1.0f);
const ImVec4 kMutedText(0.55f, 0.66f, 0.72f, 1.0f);
const ImVec4 kMessageRed(1.0f, 0.40f, 0.34f, 1.0f);
const ImVec4 kCardBackground(0.025f, 0.09f, 0.135f, 0.86f);
const ImVec4 kCardBorder(0.95f, 0.82f, 0.20f, 0.16f);

// Parallel to kMsaaLabels: the combo's index picks the stored sample count, so both arrays must
// keep the same order. Index 2 shows "4x" and stores 4. FillPageMirrors holds the inverse mapping
// and has to change with them.
constexpr std::array<uint32_t, 4> kMsaaValues = {1, 2, 4, 8};
constexpr std::array<const char*, 4> kMsaaLabels = {"Off (1x)", "2x", "4x", "8x"};
// The setting stores the index into this array, not the factor: choosing "8x" saves 3. Reordering
// the labels would change the meaning of files already saved.
constexpr std::array<const char*, 5> kAnisotropyLabels = {"1x", "2x", "4x", "8x", "16x"};
// Stored by index as well, so "4:3 standard" is saved as 2. The upper limit in FillPageMirrors is
// tied to the length of this list.
constexpr std::array<const char*, 4> kAspectLabels = {"Auto (game native)", "16:9 widescreen",
                                                      "4:3 standard", "Stretch"};
constexpr std::array<const char*, 2> kCoreLabels = {"JIT (60 FPS, recommended)",
                                                    "Static recomp (faithful)"};
// The text saved for the label at the same index. DrawPerformancePage maps "static" to index 1 by
// hand, so a change of order must be made there too.
constexpr std::array<const char*, 2> kCoreValues = {"jit", "static"};
// The largest value that fits the 16-bit port field of the settings.
constexpr int kMaxPort = 65535;
constexpr float kCardPaddingX = 18;
constexpr float kCardPaddingY = 14;

// Pushes four colours that stay in force until PopAccentButton. The two calls must be paired on
// every path, as imgui's colour stack is shared by the whole frame.
void PushAccentButton()
{
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.98f, 0.82f, 0.12f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.90f, 0.35f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.90f, 0.72f, 0.05f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.06f, 0.08f, 0.10f, 1.0f));
}

void PopAccentButton()
{
  // The count must equal the number of pushes in PushAccentButton.
  ImGui::PopStyleColor(4);
}

// Layout numbers on these pages are written for a scale of 1. At a uiScale of 1.5 a button height
// of 36 becomes 54.
float Scale(const LauncherState& state, float value)
{
  return value * state.uiScale;
}

// A card is as tall as its layout says, or taller when its lines need more room: this
// platform's fonts and a long wrapped path can take more than the heights were laid out for, and
// a card has no scrollbar, so a clipped line (a status, an error) would be lost. The height its
// lines took in the last frame is kept in the page's storage under the card's id.
bool BeginCard(LauncherState& state, const char* id, const char* title, float height)
{
  // The storage gives 0 until EndCard has stored a height, so the first frame uses the laid-out
  // height. The ID is computed in the parent window, before BeginChild; EndCard computes it after
  // EndChild, in the same window, and so reaches the same entry.
  const float needed = ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id), 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCardBackground);
  ImGui::PushStyleColor(ImGuiCol_Border, kCardBorder);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                      ImVec2(Scale(state, kCardPaddingX), Scale(state, kCardPaddingY)));
  const bool open = ImGui::BeginChild(id, ImVec2(-FLT_MIN, std::max(Scale(state, height), needed)),
                                      true, ImGuiWindowFlags_NoScrollbar);
  // The child took its padding and colours in BeginChild. Popping them here keeps them from
  // reaching combos and other windows opened inside the card.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PushFont(state.fonts.Bold(15));
  ImGui::TextColored(kAccentYellow, "%s", title);
  ImGui::PopFont();
  ImGui::Separator();
  ImGui::Spacing();
  // False means that the card is collapsed or clipped and its contents can be skipped. EndCard
  // must be called in both cases, because imgui requires EndChild after any BeginChild.
  return open;
}

void EndCard(const LauncherState& state, const char* id)
{
  // The cursor stands one item spacing below the last line, so that spacing is taken off and the
  // bottom padding added. At scale 1, a cursor at 450 with a spacing of 10 gives 450 - 10 + 14 =
  // 454, and a card laid out for 436 is drawn 454 high in the next frame.
  const float needed =
      ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + Scale(state, kCardPaddingY);
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id), needed);
}

// Opens a table of two equal columns and enters the first; the caller moves to the second with
// TableNextColumn. After true the caller must call EndTable, after false it must not.
bool BeginRow(const char* id)
{
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchSame))
    return false;
  ImGui::TableNextColumn();
  return true;
}

// A combo over labels; true when another entry was chosen (index holds it).
bool ComboList(const char* id, std::span<const char* const> labels, int& index)
{
  bool changed = false;
  // An index out of range is shown as the nearest entry but not written back; index changes only
  // on a choice. The list must not be empty, since the upper bound would then be -1.
  const int current = std::clamp(index, 0, static_cast<int>(labels.size()) - 1);
  if (ImGui::BeginCombo(id, labels[static_cast<size_t>(current)]))
  {
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
    {
      const bool selected = i == current;
      // Choosing the entry that is already current does not count as a change, which spares the
      // callers a needless save.
      if (ImGui::Selectable(labels[static_cast<size_t>(i)], selected) && !selected)
      {
        index = i;
        changed = true;
      }
      if (selected)
        ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// The save rule: store the value, save, and put back both the setting and its mirror when
// the save fails.
template <typename Field, typename Mirror>
void SaveSetting(LauncherState& state, Field& field, Field value, Mirror& mirror, Mirror old_mirror)
{
  const Field old = field;
  field = value;
  // This rewrites the resolution and the title FPS setting from their mirrors. The mirror must
  // therefore hold the new value before SaveSetting is called, or the old choice would replace the
  // value just stored.
  ApplyUiSelections(state);
  if (!SaveLauncherSettings(state))
  {
    field = old;
    mirror = old_mirror;
  }
}

void SaveCheckbox(LauncherState& state, const char* label, bool& mirror, bool& field)
{
  // Read before the checkbox is drawn, because Checkbox flips the mirror itself before it returns
  // true.
  const bool old = mirror;
  if (ImGui::Checkbox(label, &mirror))
    SaveSetting(state, field, mirror, mirror, old);
}

void TextWrapped(const std::string& text)
{
  // The text goes in as an argument and not as the format, so a percent sign in a path or a game
  // name is printed as it is.
  ImGui::TextWrapped("%s", text.c_str());
}

void MutedWrapped(const char* text)
{
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void DrawGameCard(LauncherState& state)
{
  if (BeginCard(state, "##game_card", "GAME", 436))
  {
    ImGui::PushFont(state.fonts.Bold(20));
    // Both branches pop the bold font after their first line; a new branch has to do the same.
    if (state.gameRecord)
    {
      TextWrapped(state.gameRecord->game_name);
      ImGui::PopFont();
      ImGui::Text("Disc ID %s  \xE2\x80\xA2  retail DOL verified",
                  state.gameRecord->disc_id.c_str());
    }
    else
    {
      ImGui::TextUnformatted("No extracted game yet");
      ImGui::PopFont();
      ImGui::TextUnformatted("Import your own GameCube disc below.");
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Extracted game folder");
    TextWrapped(state.gameFolder.empty() ? "(none)" : File::PathToUTF8(state.gameFolder));
    if (ImGui::Button("Browse for extracted game folder", ImVec2(-FLT_MIN, Scale(state, 36))))
    {
      // The callback captures the inbox's address, which must stay valid until the callback has
      // run. It only leaves the path there, under the lock; TakeDialogResults picks it up at the
      // start of a later frame and does the checking.
      LauncherInbox* inbox = &state.inbox;
      state.dialogs.OpenFolder(
          [inbox](const std::vector<std::string>* files, const std::string& error)
          {
            std::lock_guard lock(inbox->mutex);
            // A null list means that the dialog failed and error says why. An empty list means
            // that nothing was picked, and the inbox stays as it was.
            if (files == nullptr)
              inbox->message = error;
            else if (!files->empty())
              inbox->pickedGameFolder = files->front();
          });
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Disc image");
    TextWrapped(state.selectedImage ? File::PathToUTF8(state.selectedImage->filename())
                                    : "No ISO, WBFS or RVZ selected");
    // While an import runs, the progress bar takes the place of both buttons, so neither another
    // image nor a second import can be chosen from this card.
    if (state.extraction.busy)
    {
      // The lower limit of 1 avoids a division by zero while no total is known, and the upper
      // limit keeps the bar from passing its end. 50 of 200 files give 0.25.
      const float total = static_cast<float>(std::max<uint32_t>(state.extraction.filesTotal, 1));
      const float fraction = std::min(1.0f, state.extraction.filesDone / total);
      ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, Scale(state, 20)));
    }
    else
    {
      if (ImGui::Button("Browse for ISO / WBFS / RVZ", ImVec2(-FLT_MIN, Scale(state, 36))))
      {
        LauncherInbox* inbox = &state.inbox;
        state.dialogs.OpenFile(
            File::PathToUTF8(GetDocumentsDirectory(ReadFolderEnvironment())),
            {{"Disc images", "iso;wbfs;rvz"}, {"ISO", "iso"}, {"WBFS", "wbfs"}, {"RVZ", "rvz"}},
            [inbox](const std::vector<std::string>* files, const std::string& error)
            {
              std::lock_guard lock(inbox->mutex);
              if (files == nullptr)
                inbox->message = error;
              else if (!files->empty())
                inbox->pickedImage = files->front();
            });
      }
      if (state.selectedImage)
      {
        PushAccentButton();
        if (ImGui::Button("Extract and play", ImVec2(-FLT_MIN, Scale(state, 36))))
          StartImport(state);
        PopAccentButton();
      }
    }
  }
  EndCard(state, "##game_card");
}

void DrawLaunchCard(LauncherState& state)
{
  if (BeginCard(state, "##launch_card", "LAUNCH", 436))
  {
    PushAccentButton();
    ImGui::PushFont(state.fonts.Bold(28));
    // The controller profile is looked at only after a click, as && stops at a button that was not
    // pressed. If it cannot be ensured, the loop goes on and the window stays open.
    if (ImGui::Button("PLAY", ImVec2(-FLT_MIN, Scale(state, 70))) &&
        EnsureControllerProfile(state.controllers, state.ControllerContextNow()))
    {
      state.launchMode = LaunchMode::Play;
      state.leaveLoop = true;
    }
    ImGui::PopFont();
    PopAccentButton();

    if (BeginRow("##netplay_row"))
    {
      const LaunchMode modes[] = {LaunchMode::HostNetplay, LaunchMode::JoinNetplay};
      const char* labels[] = {"Host netplay", "Join netplay"};
      for (size_t i = 0; i < 2; ++i)
      {
        if (i == 1)
          ImGui::TableNextColumn();
        // The order counts: the profile first, then the netplay fields are copied and saved. A
        // failure of either leaves launchMode untouched, so no netplay session starts with
        // settings that were not stored.
        if (ImGui::Button(labels[i], ImVec2(-FLT_MIN, Scale(state, 32))) &&
            EnsureControllerProfile(state.controllers, state.ControllerContextNow()) &&
            ApplyNetplaySettings(state))
        {
          state.launchMode = modes[i];
          state.leaveLoop = true;
        }
      }
      ImGui::EndTable();
    }

    if (state.saveStates.empty())
    {
      MutedWrapped("Savestates appear here after the game writes one.");
    }
    else
    {
      ImGui::TextUnformatted("Start from savestate");
      ImGui::SetNextItemWidth(-FLT_MIN);
      // The second argument tells SaveStateLabel whether this is the first entry of the list.
      const auto label = [&state](size_t i) { return SaveStateLabel(state.saveStates[i], i == 0); };
      // An index of -1 stands for a normal boot; any other value is a position in saveStates and
      // must lie within it.
      const std::string preview = state.saveStateIndex >= 0
                                      ? label(static_cast<size_t>(state.saveStateIndex))
                                      : std::string("Normal boot");
      if (ImGui::BeginCombo("##launch_savestate", preview.c_str()))
      {
        if (ImGui::Selectable("Normal boot", state.saveStateIndex < 0))
          state.saveStateIndex = -1;
        for (size_t i = 0; i < state.saveStates.size(); ++i)
        {
          const bool selected = state.saveStateIndex == static_cast<int32_t>(i);
          if (ImGui::Selectable(label(i).c_str(), selected))
            state.saveStateIndex = static_cast<int32_t>(i);
          if (selected)
            ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      }
      MutedWrapped("Solo play only.");
    }
  }
  EndCard(state, "##launch_card");
}

void DrawStatusCard(LauncherState& state)
{
  if (BeginCard(state, "##status_card", "STATUS", 150))
  {
    ImGui::TextWrapped("Controller: %s", state.controllers.statusText.c_str());
    {
      // The import runs on its own thread, so its texts are read under its mutex. This lock is
      // released before the inbox's is taken: the two are not nested here.
      std::lock_guard lock(state.extraction.mutex);
      if (!state.extraction.statusText.empty())
        TextWrapped(state.extraction.statusText);
      if (!state.extraction.errorText.empty())
      {
        ImGui::PushStyleColor(ImGuiCol_Text, kMessageRed);
        TextWrapped(state.extraction.errorText);
        ImGui::PopStyleColor();
      }
    }
    {
      std::lock_guard lock(state.inbox.mutex);
      if (!state.inbox.message.empty())
      {
        ImGui::PushStyleColor(ImGuiCol_Text, kMessageRed);
        TextWrapped(state.inbox.message);
        ImGui::PopStyleColor();
      }
    }
    MutedWrapped("Settings save automatically. The extracted game folder is reused between "
                 "sessions.");
  }
  EndCard(state, "##status_card");
}

void DrawPlayPage(LauncherState& state)
{
  if (BeginRow("##play_row"))
  {
    DrawGameCard(state);
    ImGui::TableNextColumn();
    DrawLaunchCard(state);
    ImGui::EndTable();
  }
  DrawStatusCard(state);
}

void DrawGraphicsPage(LauncherState& state)
{
  frontend::FrontendSettings& settings = state.settings;
  if (BeginRow("##gfx_row1"))
  {
    if (BeginCard(state, "##display_card", "DISPLAY", 356))
    {
      ImGui::TextUnformatted("Graphics backend");
      std::array<const char*, 2> backends{};
      // ComboList needs C strings, so the data behind these views must end in a null character.
      // The names in the backend table are string literals and do.
      for (size_t i = 0; i < backends.size(); ++i)
        backends[i] = GetGraphicsBackendNames()[i].display.data();
      int backend = static_cast<int>(state.backendIndex);
      if (ComboList("##graphics_backend", backends, backend))
      {
        // The mirror moves first because the value to save is looked up through it; old is what
        // SaveSetting puts back on failure.
        const size_t old = state.backendIndex;
        state.backendIndex = static_cast<size_t>(backend);
        SaveSetting(state, settings.backend,
                    std::string(GetGraphicsBackendNames()[state.backendIndex].value),
                    state.backendIndex, old);
      }

      ImGui::TextUnformatted("Internal resolution (EFB upscale)");
      const auto& listed = frontend::ListedResolutions();
      // The size must match the number of listed resolutions. With fewer entries a null label
      // would reach the combo, and with more the loop below would write past the end.
      std::array<const char*, 7> names{};
      for (size_t i = 0; i < listed.size(); ++i)
        names[i] = listed[i].text.data();
      int resolution = static_cast<int>(state.resolutionIndex);
      if (ComboList("##resolution", names, resolution))
      {
        const size_t old = state.resolutionIndex;
        state.resolutionIndex = static_cast<size_t>(resolution);
        SaveSetting(state, settings.resolution, std::string(listed[state.resolutionIndex].text),
                    state.resolutionIndex, old);
      }
      SaveCheckbox(state, "Start in fullscreen", state.fullscreen, settings.fullscreen);
      SaveCheckbox(state, "VSync", state.vsync, settings.vsync);
    }
    EndCard(state, "##display_card");
    ImGui::TableNextColumn();
    if (BeginCard(state, "##quality_card", "IMAGE QUALITY", 356))
    {
      ImGui::TextUnformatted("Anti-aliasing (MSAA)");
      // ComboList edits the mirror in place, so the value to fall back on has to be read before
      // the call. The anisotropy and aspect combos follow the same pattern.
      const int old_msaa = state.msaaIndex;
      if (ComboList("##msaa", kMsaaLabels, state.msaaIndex))
      {
        SaveSetting(state, settings.msaa, kMsaaValues[static_cast<size_t>(state.msaaIndex)],
                    state.msaaIndex, old_msaa);
      }
      SaveCheckbox(state, "SSAA (supersampling)", state.ssaa, settings.ssaa);
      ImGui::TextUnformatted("Anisotropic filtering");
      const int old_anisotropy = state.anisotropyIndex;
      if (ComboList("##anisotropy", kAnisotropyLabels, state.anisotropyIndex))
      {
        SaveSetting(state, settings.anisotropy, static_cast<uint32_t>(state.anisotropyIndex),
                    state.anisotropyIndex, old_anisotropy);
      }
    }
    EndCard(state, "##quality_card");
    ImGui::EndTable();
  }
  if (BeginRow("##gfx_row2"))
  {
    if (BeginCard(state, "##aspect_card", "FRAMING", 214))
    {
      ImGui::TextUnformatted("Aspect ratio");
      const int old_aspect = state.aspectIndex;
      if (ComboList("##aspect", kAspectLabels, state.aspectIndex))
      {
        SaveSetting(state, settings.aspect, static_cast<uint32_t>(state.aspectIndex),
                    state.aspectIndex, old_aspect);
      }
      SaveCheckbox(state, "Widescreen hack (stretch 3D)", state.widescreenHack,
                   settings.widescreen_hack);
    }
    EndCard(state, "##aspect_card");
    ImGui::TableNextColumn();
    if (BeginCard(state, "##compat_card", "COMPATIBILITY", 214))
    {
      SaveCheckbox(state, "2D compatibility (EFB access)", state.efbAccess, settings.efb_access);
      MutedWrapped("Required for the legal, title and menu screens. Accurate EFB reads cost "
                   "nothing in 3D.");
    }
    EndCard(state, "##compat_card");
    ImGui::EndTable();
  }
}

void DrawPerformancePage(LauncherState& state)
{
  if (BeginCard(state, "##fps_card", "FRAME RATE", 132))
  {
    ImGui::TextUnformatted("60 FPS");
    MutedWrapped("The game runs at the console's native 60 Hz. Frame-rate uncapping is disabled "
                 "so timing and physics stay at the original speed.");
  }
  EndCard(state, "##fps_card");
  if (BeginCard(state, "##core_card", "CPU CORE", 190))
  {
    ImGui::TextUnformatted("Game core");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Any stored text other than "static" is shown as JIT. The setting itself keeps its text until
    // another entry is chosen.
    int core = state.cpuCore == "static" ? 1 : 0;
    const std::string old = state.cpuCore;
    if (ComboList("##core", kCoreLabels, core))
    {
      state.cpuCore = kCoreValues[static_cast<size_t>(core)];
      SaveSetting(state, state.settings.cpu_core, state.cpuCore, state.cpuCore, old);
    }
    MutedWrapped("JIT uses Orvex's JIT core and holds 60 FPS. Static runs the shipped module and "
                 "can dip in heavy scenes.");
  }
  EndCard(state, "##core_card");
  if (BeginCard(state, "##diag_card", "DIAGNOSTICS", 148))
  {
    SaveCheckbox(state, "Show FPS in the window title", state.showFps,
                 state.settings.show_fps_in_title);
    ImGui::TextUnformatted("The title bar reports the live frame rate.");
  }
  EndCard(state, "##diag_card");
}

void DrawAudioPage(LauncherState& state)
{
  if (BeginCard(state, "##audio_card", "AUDIO", 272))
  {
    SaveCheckbox(state, "Mute all audio", state.mute, state.settings.mute);
    MutedWrapped("Silences the game, movies and menu sounds. Takes effect the next time you "
                 "press Play.");
    ImGui::TextUnformatted("Master volume");
    // The checkbox above may have changed mute in this same frame, so the slider is greyed out at
    // once.
    ImGui::BeginDisabled(state.mute);
    ImGui::SetNextItemWidth(-FLT_MIN);
    const int old = state.volume;
    // The slider reports each new value during a drag, not just the last one, so one drag can
    // write the settings several times.
    if (ImGui::SliderInt("##volume", &state.volume, 0, 100, "%d%%"))
    {
      SaveSetting(state, state.settings.volume, static_cast<uint32_t>(state.volume), state.volume,
                  old);
    }
    ImGui::EndDisabled();
    ImGui::TextUnformatted("100% is the game's original mix level.");
  }
  EndCard(state, "##audio_card");
}

void DrawControllerPage(LauncherState& state)
{
  ControllerSelection& controllers = state.controllers;
  if (BeginCard(state, "##pad_card", "CONTROLLER", 214))
  {
    ImGui::TextUnformatted("Active controller");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // A connected device shows its label. Without one, the remembered device string is shown, so a
    // controller that is unplugged is still named; only when that is empty too does the text say
    // that none was detected.
    const std::string preview =
        controllers.selectedIndex >= 0
            ? controllers.devices[static_cast<size_t>(controllers.selectedIndex)].label
        : !controllers.selectedDevice.empty() ? controllers.selectedDevice
                                              : std::string("No SDL gamepad detected");
    if (ImGui::BeginCombo("##controller", preview.c_str()))
    {
      for (size_t i = 0; i < controllers.devices.size(); ++i)
      {
        const bool selected = controllers.selectedIndex == static_cast<int32_t>(i);
        if (ImGui::Selectable(controllers.devices[i].label.c_str(), selected))
        {
          // A choice changes only the selection and the status text. The profile is written by the
          // button below, and the settings receive the device when ApplyUiSelections next runs.
          controllers.selectedIndex = static_cast<int32_t>(i);
          controllers.selectedDevice = controllers.devices[i].deviceString;
          controllers.statusText = controllers.profileExists
                                       ? "Existing GCPadNew.ini unchanged"
                                       : "Ready to generate controller profile";
        }
        if (selected)
          ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    // With no device selected the index is -1, which the button must not hand to
    // GenerateControllerProfile.
    ImGui::BeginDisabled(controllers.selectedIndex < 0);
    if (ImGui::Button("Replace with generated GameCube profile",
                      ImVec2(-FLT_MIN, Scale(state, 34))))
    {
      GenerateControllerProfile(controllers, controllers.selectedIndex,
                                state.ControllerContextNow());
    }
    ImGui::EndDisabled();
    TextWrapped(controllers.statusText);
  }
  EndCard(state, "##pad_card");
  if (BeginCard(state, "##netplay_card", "NETPLAY", 372))
  {
    ImGui::TextUnformatted("Nickname");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The buffer is edited in place and its size limits the input. Nothing on this card saves by
    // itself: the values stay in their mirrors until a netplay button calls ApplyNetplaySettings.
    ImGui::InputText("##nickname", state.nickname.data(), state.nickname.size());
    ImGui::TextUnformatted("Host / IP");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##host", state.host.data(), state.host.size());
    ImGui::TextUnformatted("UDP port");
    ImGui::SetNextItemWidth(Scale(state, 160));
    ImGui::InputInt("##port", &state.port, 1, 100);
    // InputInt accepts any number typed into it, so the port is brought back into range in each
    // frame that draws this card: 70000 becomes 65535 and 0 becomes 1.
    state.port = std::clamp(state.port, 1, kMaxPort);
    ImGui::Checkbox("Automatic input buffer", &state.autoBuffer);
    if (!state.autoBuffer)
    {
      ImGui::SetNextItemWidth(Scale(state, 180));
      ImGui::SliderInt("##buffer", &state.bufferValue, 1, 20, "%d");
    }
    MutedWrapped("Both players need the same game revision and release.");
  }
  EndCard(state, "##netplay_card");
}

// Copies at most N - 1 bytes and leaves the rest zero, so the buffer stays null-terminated for
// InputText and for the later conversion to a string. With N = 4, "abcdef" becomes "abc".
template <size_t N> void CopyCut(std::array<char, N>& buffer, const std::string& text)
{
  buffer.fill('\0');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), N - 1));
}
} // namespace

const std::array<GraphicsBackendName, 2>& GetGraphicsBackendNames()
{
  // The order defines backendIndex. The first text of a pair is displayed and the second is what
  // settings.backend stores, so choosing "OpenGL" saves "OGL".
  static const std::array<GraphicsBackendName, 2> names = {
      {{"Vulkan", "Vulkan"}, {"OpenGL", "OGL"}}};
  return names;
}

void FillPageMirrors(LauncherState& state)
{
  const frontend::FrontendSettings& settings = state.settings;
  state.showFps = settings.show_fps_in_title;
  state.fullscreen = settings.fullscreen;
  // The inverse of kMsaaValues. A sample count that is not offered, such as 16, falls to index 0
  // and is shown as off.
  state.msaaIndex = settings.msaa == 8 ? 3 : settings.msaa == 4 ? 2 : settings.msaa == 2 ? 1 : 0;
  state.ssaa = settings.ssaa;
  // A stored index beyond the last label is cut to it, so a hand-edited 9 is shown as "16x".
  // Aspect and volume are limited in the same way.
  state.anisotropyIndex = static_cast<int>(std::min<uint32_t>(settings.anisotropy, 4));
  state.vsync = settings.vsync;
  state.aspectIndex = static_cast<int>(std::min<uint32_t>(settings.aspect, 3));
  state.widescreenHack = settings.widescreen_hack;
  state.efbAccess = settings.efb_access;
  state.mute = settings.mute;
  state.volume = static_cast<int>(std::min<uint32_t>(settings.volume, 100));
  state.cpuCore = settings.cpu_core;
  CopyCut(state.nickname, settings.nickname);
  CopyCut(state.host, settings.address);
  state.port = settings.port;
  state.autoBuffer = settings.buffer == "auto";
  // With "auto" stored, 5 is the value the slider starts from once the box is unticked.
  state.bufferValue = state.autoBuffer ? 5 : std::atoi(settings.buffer.c_str());
  // A stored resolution that matches no entry leaves index 0. The record keeps its own text until
  // ApplyUiSelections runs and writes the entry at the index.
  state.resolutionIndex = 0;
  const auto& listed = frontend::ListedResolutions();
  for (size_t i = 0; i < listed.size(); ++i)
  {
    if (listed[i].text == settings.resolution)
      state.resolutionIndex = i;
  }
  state.backendIndex = 0;
  for (size_t i = 0; i < GetGraphicsBackendNames().size(); ++i)
  {
    if (GetGraphicsBackendNames()[i].value == settings.backend)
      state.backendIndex = i;
  }
}

bool SaveLauncherSettings(LauncherState& state)
{
  std::string error;
  if (frontend::SaveFrontendSettings(state.userDataFolder, state.settings, &error))
    return true;
  // The lock is taken only after the save has failed, so no file work happens under it. Callers
  // must not hold the inbox's mutex, since this would lock it a second time.
  std::lock_guard lock(state.inbox.mutex);
  state.inbox.message = error;
  return false;
}

// Brings the record up to date before a save, with the choices whose settings do not simply mirror
// one control. It changes memory only; writing the file is left to SaveLauncherSettings.
void ApplyUiSelections(LauncherState& state)
{
  frontend::FrontendSettings& settings = state.settings;
  const auto& listed = frontend::ListedResolutions();
  // The text and the id come from the same entry, so the two always agree after this call. The
  // limit guards the index, but the list itself must not be empty.
  settings.resolution = listed[std::min(state.resolutionIndex, listed.size() - 1)].text;
  settings.resolution_id = listed[std::min(state.resolutionIndex, listed.size() - 1)].id;
  settings.show_fps_in_title = state.showFps;
  settings.controller = state.controllers.selectedDevice;
  // The devices named in the profile take precedence over the single selection. When both are
  // empty, the stored list is left alone.
  if (!state.controllers.profileDevices.empty())
    settings.controllers = state.controllers.profileDevices;
  else if (!state.controllers.selectedDevice.empty())
    settings.controllers = {state.controllers.selectedDevice};
}

// Returns false when the save fails, and the caller then stays in the window. Unlike SaveSetting,
// it does not restore the earlier values in memory.
bool ApplyNetplaySettings(LauncherState& state)
{
  frontend::FrontendSettings& settings = state.settings;
  settings.nickname = state.nickname.data();
  settings.address = state.host.data();
  // The range is enforced again before the cast, which would otherwise wrap a larger number: 65536
  // would become 0.
  settings.port = static_cast<uint16_t>(std::clamp(state.port, 1, kMaxPort));
  // The text form that FillPageMirrors reads back: "auto", or the number, such as "5".
  settings.buffer = state.autoBuffer ? "auto" : std::to_string(state.bufferValue);
  ApplyUiSelections(state);
  return SaveLauncherSettings(state);
}

void DrawLauncherPage(LauncherState& state)
{
  // There is no default case, so a page added to the enum draws nothing until it has a case here.
  switch (state.page)
  {
  case LauncherPage::Play:
    DrawPlayPage(state);
    break;
  case LauncherPage::Graphics:
    DrawGraphicsPage(state);
    break;
  case LauncherPage::Performance:
    DrawPerformancePage(state);
    break;
  case LauncherPage::Audio:
    DrawAudioPage(state);
    break;
  case LauncherPage::Controller:
    DrawControllerPage(state);
    break;
  }
}
} // namespace corvane::launcher
