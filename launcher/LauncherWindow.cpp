/*
 * Opens the launcher window with SDL2 and Dear ImGui, runs its frame loop and then hands the
 * chosen launch over. In a frame, events come first, then the results that dialogs and the import
 * thread have left in mutex-guarded members, then the drawing. Code that wants the game started
 * sets launchMode and leaveLoop in LauncherState; RunLauncherWindow builds the LaunchRequest only
 * after the loop has ended and the import thread has been joined. The SDL window outlives that
 * hand-over, because the launch may hide it, show it again or attach an error box to it.
 */
#include "launcher/LauncherWindow.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "Common/FileSystem/UTF8Path.h"
#include "launcher/LauncherDialogs.h"
#include "launcher/LauncherFolders.h"
#include "launcher/LauncherPages.h"
#include "runner/Settings/ControllerProfile.h"

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
constexpr char kWindowTitle[] = "Velmora Recomp";
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 780;
// DPI that counts as a content scale of 1.
constexpr float kReferenceDpi = 96.0f;
// Should be one of kFontSizes: LoadFonts finds it by exact comparison and loads it first. If it
// matched none of them, the first size in the list would become imgui's default.
constexpr float kDefaultFontSize = 18.0f;
// A 60 Hz frame lasts about 16.7 ms; in whole milliseconds the loop waits for 16.
constexpr Uint64 kFrameMilliseconds = 16;
constexpr char kRegularFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kBoldFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Latin-1 and the bullet "•" of the badge and the disc line.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2022, 0x2022, 0};

const ImVec4 kAccentYellow(0.98f, 0.85f, 0.20f, 1.0f);
const ImVec4 kMutedText(0.55f, 0.66f, 0.72f, 1.0f);
const ImVec4 kMessageRed(1.0f, 0.40f, 0.34f, 1.0f);

struct PageButton
{
  const char* label;
  LauncherPage page;
};
// The sidebar draws its buttons in this order. A page missing from this table cannot be reached
// from the sidebar.
constexpr PageButton kPages[] = {{"PLAY", LauncherPage::Play},
                                 {"GRAPHICS", LauncherPage::Graphics},
                                 {"PERFORMANCE", LauncherPage::Performance},
                                 {"AUDIO", LauncherPage::Audio},
                                 {"CONTROLLER", LauncherPage::Controller}};

// The launcher window as the launch sees it.
class SdlLaunchWindow final : public LaunchWindow
{
public:
  explicit SdlLaunchWindow(SDL_Window* window) : m_window(window) {}
  void ShowError(const std::string& title, const std::string& text) override
  {
    // SDL returns 0 when the box was shown, and nothing more is needed then.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), m_window) == 0)
      return;
    // SDL's X11 box needs the X server's core fonts, which many desktops no longer have: zenity
    // shows the box then, and standard error keeps the text when neither can.
    if (!ShowErrorDialog(title, text))
      std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
  void Hide() override { SDL_HideWindow(m_window); }
  void Show() override { SDL_ShowWindow(m_window); }

private:
  // Borrowed, not owned: WindowResources destroys the window, so this object must be gone before
  // that happens.
  SDL_Window* m_window;
};

ImU32 Rgba(int r, int g, int b, int a)
{
  return IM_COL32(r, g, b, a);
}

// Sizes are given for a scale of 1 and multiplied once at the end. It is meant to run once per
// imgui context: sizes that are not set here keep their scaled value, and a second call would
// scale them again.
void ApplyStyle(float scale)
{
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(0, 0);
  style.WindowRounding = 0;
  style.ChildRounding = 14;
  style.PopupRounding = 10;
  style.FramePadding = ImVec2(14, 9);
  style.FrameRounding = 8;
  style.ItemSpacing = ImVec2(10, 10);
  style.ItemInnerSpacing = ImVec2(8, 6);
  style.ScrollbarRounding = 8;
  style.GrabRounding = 8;
  struct Colour
  {
    ImGuiCol slot;
    ImVec4 value;
  };
  const Colour colours[] = {
      {ImGuiCol_Text, {0.93f, 0.96f, 0.98f, 1}},
      {ImGuiCol_TextDisabled, {0.55f, 0.66f, 0.72f, 1}},
      {ImGuiCol_WindowBg, {0, 0, 0, 0}},
      {ImGuiCol_ChildBg, {0.025f, 0.09f, 0.14f, 0.82f}},
      {ImGuiCol_PopupBg, {0.03f, 0.10f, 0.15f, 0.98f}},
      {ImGuiCol_Border, {0.95f, 0.82f, 0.20f, 0.18f}},
      {ImGuiCol_FrameBg, {0.06f, 0.16f, 0.22f, 0.92f}},
      {ImGuiCol_FrameBgHovered, {0.10f, 0.24f, 0.31f, 0.95f}},
      {ImGuiCol_FrameBgActive, {0.13f, 0.30f, 0.38f, 0.98f}},
      {ImGuiCol_ScrollbarBg, {0, 0, 0, 0}},
      {ImGuiCol_ScrollbarGrab, {0.20f, 0.40f, 0.48f, 0.80f}},
      {ImGuiCol_CheckMark, {0.98f, 0.85f, 0.15f, 1}},
      {ImGuiCol_SliderGrab, {0.97f, 0.84f, 0.18f, 1}},
      {ImGuiCol_SliderGrabActive, {1, 0.90f, 0.30f, 1}},
      {ImGuiCol_Button, {0.08f, 0.19f, 0.25f, 0.95f}},
      {ImGuiCol_ButtonHovered, {0.13f, 0.30f, 0.38f, 1}},
      {ImGuiCol_ButtonActive, {0.17f, 0.38f, 0.46f, 1}},
      {ImGuiCol_Header, {0.12f, 0.26f, 0.33f, 1}},
      {ImGuiCol_HeaderHovered, {0.16f, 0.34f, 0.42f, 1}},
      {ImGuiCol_HeaderActive, {0.20f, 0.42f, 0.50f, 1}},
      {ImGuiCol_Separator, {0.95f, 0.82f, 0.20f, 0.22f}},
  };
  // Slots that are not in the table keep the colour that StyleColorsDark gave them.
  for (const Colour& colour : colours)
    style.Colors[colour.slot] = colour.value;
  // Must follow the assignments above, which would otherwise overwrite scaled sizes with unscaled
  // ones. At 1.5 an item spacing of 10 becomes 15.
  style.ScaleAllSizes(scale);
}

// Each size baked at the window's scale; a font file that does not load falls back to the
// built-in font (regular) or the regular font (bold).
LauncherFonts LoadFonts(float scale)
{
  ImGuiIO& io = ImGui::GetIO();
  LauncherFonts fonts;
  const auto load = [&io, scale](const char* file, float size) -> ImFont*
  {
    std::error_code error;
    // Checked first because imgui treats a font file it cannot open as a programming error and
    // asserts. The error_code form keeps the check itself from throwing.
    if (!fs::is_regular_file(file, error))
      return nullptr;
    // Imgui keeps the pointer to the glyph ranges until the atlas is built, so the array must have
    // static lifetime, as kGlyphRanges has.
    return io.Fonts->AddFontFromFileTTF(file, size * scale, nullptr, kGlyphRanges);
  };
  // Added at most once and shared by the sizes that did not load, so it has the size of the first
  // that failed. If the regular file is missing and the default size is in the list, the others
  // are drawn at 18 times the scale as well.
  ImFont* fallback = nullptr;
  // The default font goes first: imgui draws with the first font unless told otherwise.
  for (size_t pass = 0; pass < 2; ++pass)
  {
    for (size_t i = 0; i < kFontSizes.size(); ++i)
    {
      const bool is_default = kFontSizes[i] == kDefaultFontSize;
      // The first pass takes only the default size, the second all others. In pass 0 a size of 18
      // gives true != true and is loaded, while 15 gives true != false and is skipped.
      if ((pass == 0) != is_default)
        continue;
      fonts.regular[i] = load(kRegularFont, kFontSizes[i]);
      if (fonts.regular[i] == nullptr)
      {
        if (fallback == nullptr)
        {
          ImFontConfig config;
          config.SizePixels = kFontSizes[i] * scale;
          fallback = io.Fonts->AddFontDefault(&config);
        }
        fonts.regular[i] = fallback;
      }
    }
  }
  // Runs after the regular fonts are complete, because a bold font that does not load borrows the
  // regular one of the same size.
  for (size_t i = 0; i < kFontSizes.size(); ++i)
  {
    fonts.bold[i] = load(kBoldFont, kFontSizes[i]);
    if (fonts.bold[i] == nullptr)
      fonts.bold[i] = fonts.regular[i];
  }
  return fonts;
}

float Fract(float value)
{
  return value - std::floor(value);
}

// Paints straight into the draw list, without imgui items, so it takes no input and does not move
// the cursor. Later shapes cover earlier ones, hence the order from the full gradient to the
// details. The factor s scales fixed distances; w and h stretch with the window.
void DrawBackdrop(ImDrawList* draw, ImVec2 origin, ImVec2 size, float s)
{
  const auto at = [origin](float x, float y) { return ImVec2(origin.x + x, origin.y + y); };
  const float w = size.x;
  const float h = size.y;
  draw->AddRectFilledMultiColor(at(0, 0), at(w, h), Rgba(4, 22, 38, 255), Rgba(7, 40, 58, 255),
                                Rgba(10, 74, 88, 255), Rgba(4, 26, 42, 255));
  for (int i = 0; i < 6; ++i)
  {
    // The six beams start between 0.1 and 0.9 of the width, 0.16 apart, and widen towards the
    // bottom.
    const float x = (0.1f + 0.16f * i) * w;
    draw->AddTriangleFilled(at(x, 0), at(x - 90 * s, 0.92f * h), at(x + 150 * s, 0.92f * h),
                            Rgba(150, 235, 245, 8));
  }
  // The bubbles keep no state: index and time alone give their place, so a slow or skipped frame
  // only makes them jump further along the same path.
  const float t = static_cast<float>(ImGui::GetTime());
  for (int i = 0; i < 30; ++i)
  {
    // Keeping only the fraction spreads the columns without a random generator: the first three
    // lie at 0, 0.618 and 0.236 of the width.
    const float fx = Fract(0.6180339f * i);
    // The speed depends on i % 5 and runs from 0.008 to 0.024 window heights a second. The
    // fraction brings a bubble back to the bottom after it reaches the top, as y is taken as 1 -
    // fy.
    const float fy = Fract((0.008f + 0.004f * (i % 5)) * t + 0.137f * i);
    const ImVec2 centre = at(fx * w, (1 - fy) * h);
    const float r = (3.0f + 3.0f * (i % 6)) * s;
    draw->AddCircle(centre, r, Rgba(190, 240, 250, 26), 0, 1.4f * s);
    draw->AddCircleFilled(ImVec2(centre.x - 0.3f * r, centre.y - 0.3f * r), 0.2f * r,
                          Rgba(255, 255, 255, 36));
  }
  const float floor_top = h - 120 * s;
  draw->AddRectFilledMultiColor(at(0, floor_top), at(w, h), Rgba(28, 62, 68, 40),
                                Rgba(36, 78, 82, 40), Rgba(54, 98, 96, 110), Rgba(44, 86, 88, 110));

  // The shell near the right edge: a convex polygon for the ellipse (1.86 has no ellipse).
  const float cx = 0.86f * w;
  const float cy = h - 150 * s;
  const float rx = 82 * s;
  const float ry = 104 * s;
  constexpr int kSegments = 48;
  ImVec2 points[kSegments];
  for (int i = 0; i < kSegments; ++i)
  {
    const float a = 2.0f * 3.14159265f * i / kSegments;
    // Screen y grows downwards, so a rising angle runs clockwise, the winding imgui expects for
    // the smoothed edge of a filled polygon.
    points[i] = at(cx + rx * std::cos(a), cy + ry * std::sin(a));
  }
  draw->AddConvexPolyFilled(points, kSegments, Rgba(150, 170, 78, 34));
  for (int i = 0; i < 5; ++i)
  {
    const float dy = (-0.6f + 0.3f * i) * ry;
    draw->AddLine(at(cx - 0.7f * rx, cy + dy - 10 * s), at(cx + 0.7f * rx, cy + dy + 10 * s),
                  Rgba(30, 54, 40, 44), 1.2f * s);
    draw->AddLine(at(cx - 0.7f * rx, cy + dy + 10 * s), at(cx + 0.7f * rx, cy + dy - 10 * s),
                  Rgba(30, 54, 40, 44), 1.2f * s);
  }
  for (int i = 0; i < 3; ++i)
  {
    // The factor i - 1 is -1, 0 and 1: one shape left of the centre, one on it and one to the
    // right. The same factor makes the tips of the outer two lean outwards.
    const float lx = cx + (i - 1) * 28 * s;
    draw->AddTriangleFilled(at(lx - 12 * s, cy - ry + 6 * s), at(lx + 12 * s, cy - ry + 6 * s),
                            at(lx + (i - 1) * 10 * s, cy - ry - 46 * s),
                            Rgba(58, 132, 70, i == 1 ? 46 : 38));
  }
  for (int stalk = 0; stalk < 3; ++stalk)
  {
    const float x0 = 30 * s + stalk * 26 * s;
    for (int leaf = 0; leaf < 5; ++leaf)
    {
      const float y0 = h - leaf * 34 * s;
      draw->AddQuadFilled(at(x0, y0), at(x0 + 10 * s, y0 - 17 * s), at(x0, y0 - 34 * s),
                          at(x0 - 10 * s, y0 - 17 * s), Rgba(40, 118, 88, 34));
    }
  }
  // The line under the header. The sidebar and the content start at 128 * s, so a change of the
  // header's height has to be made in those places too.
  draw->AddLine(at(0, 108 * s), at(w, 108 * s), Rgba(247, 209, 45, 60), 1.5f * s);
}

void DrawHeader(LauncherState& state, ImDrawList* draw, ImVec2 origin, float width)
{
  const float s = state.uiScale;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 30 * s, origin.y + 20 * s));
  ImGui::PushFont(state.fonts.Bold(15));
  ImGui::TextColored(kAccentYellow, "VELMORA TIDECOAT");
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 30 * s, origin.y + 38 * s));
  ImGui::PushFont(state.fonts.Bold(32));
  ImGui::TextUnformatted("Voyage of the Hollow Lantern");
  ImGui::PopFont();

  const bool ready = state.GameReady();
  const char* badge = ready ? "DKVN35  \xE2\x80\xA2  READY" : "NO GAME IMPORTED";
  // Measured with the font that is current after PopFont, the same one AddText uses below, so the
  // badge fits its text.
  const ImVec2 text = ImGui::CalcTextSize(badge);
  // The extra 28 is the 14 of space on either side of the text. The badge is placed by its right
  // edge, 30 from the window's, and so grows to the left when the text is longer.
  const float badge_width = text.x + 28 * s;
  const ImVec2 top_left(origin.x + width - 30 * s - badge_width, origin.y + 30 * s);
  const ImVec2 bottom_right(top_left.x + badge_width, top_left.y + 32 * s);
  draw->AddRectFilled(top_left, bottom_right,
                      ready ? Rgba(34, 120, 92, 190) : Rgba(120, 44, 52, 190), 16 * s);
  draw->AddRect(top_left, bottom_right, ready ? Rgba(120, 230, 180, 120) : Rgba(240, 120, 120, 120),
                16 * s);
  draw->AddText(ImVec2(top_left.x + 14 * s, top_left.y + 8 * s), Rgba(235, 250, 245, 255), badge);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 290 * s, origin.y + 70 * s));
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
  ImGui::TextUnformatted("Static recompilation  \xE2\x80\xA2  PC");
  ImGui::PopStyleColor();
}

void DrawSidebar(LauncherState& state, ImVec2 origin, ImVec2 size)
{
  const float s = state.uiScale;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 128 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * s, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 8 * s));
  const float height = size.y - 128 * s - 20 * s;
  // The child has no border, and imgui ignores the window padding of such a child unless
  // AlwaysUseWindowPadding is given. EndChild and the two pops below run whether or not this
  // returns true.
  if (ImGui::BeginChild("##sidebar", ImVec2(232 * s, height), false,
                        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar))
  {
    for (const PageButton& button : kPages)
    {
      // Taken before the button can change the page, so colours and marker agree within a frame.
      // After a click the highlight moves in the next frame, while DrawContent, which runs later,
      // already draws the new page.
      const bool current = state.page == button.page;
      ImGui::PushStyleColor(ImGuiCol_Button, current ? ImVec4(0.12f, 0.26f, 0.32f, 0.95f)
                                                     : ImVec4(0.04f, 0.12f, 0.17f, 0.55f));
      ImGui::PushStyleColor(ImGuiCol_Text, current ? ImVec4(0.99f, 0.87f, 0.28f, 1)
                                                   : ImVec4(0.80f, 0.90f, 0.94f, 1));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.10f, 0.24f, 0.30f, 0.95f));
      // Button moves the cursor on, so the corner for the marker has to be read before it.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (ImGui::Button(button.label, ImVec2(-FLT_MIN, 42 * s)))
        state.page = button.page;
      ImGui::PopStyleColor(3);
      if (current)
      {
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 4 * s, at.y + 42 * s),
                                                  Rgba(247, 209, 45, 255), 2 * s);
      }
    }
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
    ImGui::TextWrapped("Your disc, your files.\nNo game data ships with this app.");
    // Pins the last line near the bottom of the sidebar, however much room the wrapped text above
    // it takes.
    ImGui::SetCursorPosY(height - 38 * s);
    ImGui::TextUnformatted(state.GameReady() ? "Game files verified" : "Import a disc to begin");
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
}

void DrawContent(LauncherState& state, ImVec2 origin, ImVec2 size)
{
  const float s = state.uiScale;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 250 * s, origin.y + 128 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 18 * s));
  // At scale 1 the initial 1180 by 780 window leaves 1180 - 250 - 30 = 900 by 780 - 128 - 20 = 632
  // for the page. Scrollbars are allowed here, unlike in the cards, so a taller page stays
  // reachable.
  if (ImGui::BeginChild("##content", ImVec2(size.x - 250 * s - 30 * s, size.y - 128 * s - 20 * s),
                        false, ImGuiWindowFlags_AlwaysUseWindowPadding))
  {
    DrawLauncherPage(state);
    // Taken only after the page is drawn: DrawStatusCard and SaveLauncherSettings lock the same
    // mutex, and holding it around DrawLauncherPage would lock it twice on one thread.
    std::lock_guard lock(state.inbox.mutex);
    if (!state.inbox.message.empty())
    {
      ImGui::Spacing();
      ImGui::PushStyleColor(ImGuiCol_Text, kMessageRed);
      ImGui::TextWrapped("%s", state.inbox.message.c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void TakeDialogResults(LauncherState& state)
{
  // The folder is moved out under the lock and handled after it. Checking and saving touch files,
  // and a failed save takes the same mutex again for its message.
  std::optional<std::string> folder;
  {
    std::lock_guard lock(state.inbox.mutex);
    if (state.inbox.pickedImage)
    {
      state.selectedImage = File::PathFromUTF8(*state.inbox.pickedImage);
      state.inbox.pickedImage.reset();
    }
    folder = std::move(state.inbox.pickedGameFolder);
    // Moving from an optional leaves it engaged. Without the reset the next frame would take the
    // folder again, this time with a moved-from string.
    state.inbox.pickedGameFolder.reset();
  }
  if (!folder)
    return;
  state.gameFolder = *folder;
  // The record is empty when the folder does not verify, and the badge and GameReady follow it.
  // The old record must be replaced along with the folder, or it would describe another game.
  state.gameRecord = InspectVerifiedGame(state.gameFolder, state.pinnedMainDolSha256);
  std::string error;
  if (!SaveDefaultGame(state.executableFolder, state.gameFolder, &error))
  {
    std::lock_guard lock(state.inbox.mutex);
    state.inbox.message = error;
  }
}

void TakeImportResult(LauncherState& state)
{
  std::lock_guard lock(state.extraction.mutex);
  // A value in extractedRoot is the sign that there is a finished import to take; without it the
  // frame goes on as usual.
  if (!state.extraction.extractedRoot)
    return;
  state.gameFolder = *state.extraction.extractedRoot;
  state.gameRecord = InspectVerifiedGame(state.gameFolder, state.pinnedMainDolSha256);
  // Makes the result count once. If it stayed, each following frame would inspect the folder and
  // try to start the game again.
  state.extraction.extractedRoot.reset();
  // An import leads straight into the game when the controller profile can be ensured. Otherwise
  // the window stays open with the new game in place, and PLAY can be pressed later.
  if (EnsureControllerProfile(state.controllers, state.ControllerContextNow()))
  {
    state.launchMode = LaunchMode::Play;
    state.leaveLoop = true;
  }
}

// The Documents folder's walk may take long (a large folder, a slow file system): it is left
// out when the game starts at once, which draws no page that lists the images.
void FillDiscImages(LauncherState& state)
{
  state.discImages = FindDiscImages(ReadFolderEnvironment());
  // The first image found is preselected, so importing it needs no browsing. With none found the
  // selection stays empty and the import button is not drawn.
  if (!state.discImages.empty())
    state.selectedImage = state.discImages.front();
}

// Expects the settings and the folders in state to be set by the caller. The mirrors are filled
// before the controllers, because ControllerContextNow reads the resolution and title FPS mirrors.
void FillState(LauncherState& state)
{
  state.gameFolder = LoadDefaultGame(state.executableFolder);
  state.gameRecord = InspectVerifiedGame(state.gameFolder, state.pinnedMainDolSha256);
  FillPageMirrors(state);
  state.saveStates = ListSaveStates(state.userDataFolder / "StateSaves");
  state.saveStateIndex = -1;
  ControllerSelection& controllers = state.controllers;
  controllers.profileExists = frontend::ControllerProfileExists(state.userDataFolder);
  controllers.profileDevices = frontend::ReadProfileDevices(state.userDataFolder);
  // The profile's first device wins over the one in the settings. It has to be known before
  // RefreshControllerDevices is called with the selection.
  controllers.selectedDevice = !controllers.profileDevices.empty()
                                   ? controllers.profileDevices.front()
                                   : state.settings.controller;
  RefreshControllerDevices(controllers, ListControllerDevices(), state.ControllerContextNow());
}

// Everything SDL and imgui hold, released in the reverse order of set-up.
struct WindowResources
{
  // These members start empty and are set as each step of the set-up succeeds, so the destructor
  // releases only what exists when RunLauncherWindow returns early.
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool imgui_context = false;
  bool platform_backend = false;
  bool renderer_backend = false;

  ~WindowResources()
  {
    // The backends go first, since they still use the imgui context and, for this one, the
    // renderer's textures.
    if (renderer_backend)
      ImGui_ImplSDLRenderer_Shutdown();
    if (platform_backend)
      ImGui_ImplSDL2_Shutdown();
    if (imgui_context)
      ImGui::DestroyContext();
    if (renderer != nullptr)
      SDL_DestroyRenderer(renderer);
    if (window != nullptr)
      SDL_DestroyWindow(window);
    // Unconditional, so an object of this type may be created only after SDL_Init has succeeded.
    SDL_Quit();
  }
};

// Uses the horizontal DPI of the first display: 144 gives 1.5 and 96 gives 1. When SDL cannot
// tell, or reports nothing usable, the scale is 1.
float ContentScale()
{
  float diagonal = 0, horizontal = 0, vertical = 0;
  if (SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) != 0 || horizontal <= 0)
    return 1.0f;
  return horizontal / kReferenceDpi;
}

void RunFrame(LauncherState& state, WindowResources& resources)
{
  SDL_Event event;
  // Collected over the whole queue, as plugging in one gamepad can raise several events; the
  // device list is then rebuilt once per frame.
  bool devices_changed = false;
  while (SDL_PollEvent(&event))
  {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
    {
      // Only ends the loop. As launchMode stays None, RunLauncherWindow then returns 0 without
      // launching. The current frame is still finished.
      state.leaveLoop = true;
    }
    if (event.type == SDL_JOYDEVICEADDED || event.type == SDL_JOYDEVICEREMOVED ||
        event.type == SDL_CONTROLLERDEVICEREMAPPED)
    {
      devices_changed = true;
    }
  }
  if (devices_changed)
  {
    RefreshControllerDevices(state.controllers, ListControllerDevices(),
                             state.ControllerContextNow());
  }
  // Both run before the drawing, so the pages of this frame already show the new folder, image or
  // record.
  TakeDialogResults(state);
  TakeImportResult(state);

  // The backends supply the display size, the input and the font texture that ImGui::NewFrame
  // relies on, so they come first.
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size apply to the next Begin. Setting them in each frame makes the root window
  // follow a resize.
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  constexpr ImGuiWindowFlags kRootFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
      ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("##launcher_root", nullptr, kRootFlags);
  // Begin has already taken the zero padding, and the windows opened inside should not inherit it.
  ImGui::PopStyleVar();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Must come before the other parts: the header writes into the same draw list, and what is added
  // later covers what is there.
  DrawBackdrop(draw, viewport->WorkPos, viewport->WorkSize, state.uiScale);
  DrawHeader(state, draw, viewport->WorkPos, viewport->WorkSize.x);
  DrawSidebar(state, viewport->WorkPos, viewport->WorkSize);
  DrawContent(state, viewport->WorkPos, viewport->WorkSize);
  ImGui::End();

  ImGui::Render();
  const ImGuiIO& io = ImGui::GetIO();
  // Imgui works in window coordinates, while a high-DPI display may have more pixels than that. A
  // window 1180 wide on 2360 pixels is drawn with a scale of 2.
  SDL_RenderSetScale(resources.renderer, io.DisplayFramebufferScale.x,
                     io.DisplayFramebufferScale.y);
  SDL_SetRenderDrawColor(resources.renderer, 18, 20, 28, 255);
  SDL_RenderClear(resources.renderer);
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  SDL_RenderPresent(resources.renderer);
}
} // namespace

// Only a size listed in kFontSizes finds its own font. Any other gets the one at index 1, so a
// caller receives a usable font but perhaps in another size.
ImFont* LauncherFonts::Regular(float size) const
{
  for (size_t i = 0; i < kFontSizes.size(); ++i)
  {
    if (kFontSizes[i] == size)
      return regular[i];
  }
  return regular[1];
}

ImFont* LauncherFonts::Bold(float size) const
{
  for (size_t i = 0; i < kFontSizes.size(); ++i)
  {
    if (kFontSizes[i] == size)
      return bold[i];
  }
  return bold[1];
}

// Built anew for each call, so the resolution and the title FPS flag are those selected at that
// moment. A context kept across frames could hold outdated choices.
ControllerContext LauncherState::ControllerContextNow()
{
  const auto& listed = frontend::ListedResolutions();
  return {inbox, settings, std::string(listed[std::min(resolutionIndex, listed.size() - 1)].text),
          showFps, userDataFolder};
}

bool LauncherState::GameReady() const
{
  return gameRecord.has_value();
}

std::optional<frontend::GameRootInfo> InspectVerifiedGame(const fs::path& folder,
                                                          std::string_view pinned_main_dol_sha256)
{
  // A folder that cannot be read counts as holding no game, like one that fails the checks. Only
  // file system errors are caught; other exceptions go on to the caller.
  try
  {
    frontend::GameRootInfo info = frontend::InspectGameRoot(folder);
    // CheckPinnedRelease returns an empty text when the release is accepted. It is asked only
    // about a folder that was found valid.
    if (info.valid && CheckPinnedRelease(info, pinned_main_dol_sha256).empty())
      return info;
  }
  catch (const fs::filesystem_error&)
  {
  }
  return std::nullopt;
}

void StartImport(LauncherState& state)
{
  // Nothing happens without an image or while an import is running, so there is at most one worker
  // at a time.
  if (!state.selectedImage || state.extraction.busy)
    return;
  state.extraction.filesDone = 0;
  // A total of 1 with nothing done shows an empty bar until the worker sets the real count.
  state.extraction.filesTotal = 1;
  state.extraction.busy = true;
  {
    std::lock_guard lock(state.extraction.mutex);
    // Removes the outcome of the previous import, so that an old error is not shown beside the new
    // progress.
    state.extraction.errorText.clear();
    state.extraction.extractedRoot.reset();
  }
  // A thread that has finished still counts as joinable, and assigning to a joinable std::thread
  // ends the program. The previous worker is therefore joined first.
  if (state.extractionThread.joinable())
    state.extractionThread.join();
  auto job = std::make_unique<ExtractionJob>();
  job->imagePath = File::PathToUTF8(*state.selectedImage);
  job->userDataFolder = state.userDataFolder;
  job->executableFolder = state.executableFolder;
  // The worker writes through this pointer, so the LauncherState must outlive the thread;
  // RunLauncherWindow joins it after the loop.
  job->state = &state.extraction;
  job->pinnedMainDolSha256 = state.pinnedMainDolSha256;
  state.extractionThread = std::thread(ExtractionThreadProc, std::move(job));
}

// Returns 1 when the window cannot be set up, 0 when the user closes it without launching, and
// otherwise what LaunchRunner returns.
int RunLauncherWindow(LauncherState& state, bool playAtStart, bool useWayland, const char* argv0)
{
  // Steam's virtual gamepads count as controllers unless the user says otherwise (SDL's own
  // setter, which also reaches the process's block on Windows).
  SDL_setenv("SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD", "1", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
  {
    std::fprintf(stderr, "the launcher's window cannot open: %s\n", SDL_GetError());
    return 1;
  }
  // Created right after SDL_Init, so every return below shuts down what has been set up by then.
  WindowResources resources;
  // With no display that opens, SDL falls back to a driver that draws nowhere: the window would
  // run unseen until killed. Those drivers serve only a user who asks for them by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL_GetHint also sees the environment variable of that name, so a driver the user asked for is
  // accepted here.
  if (driver != nullptr && SDL_GetHint(SDL_HINT_VIDEODRIVER) == nullptr &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0))
  {
    std::fputs("no display: the launcher's window needs an X11 or Wayland display, and neither "
               "DISPLAY nor WAYLAND_DISPLAY names one that opens; start it in a desktop session "
               "(or under Xvfb). --extract, --set and --help work without one.\n",
               stderr);
    return 1;
  }
  // Needed before the window is created, since its size depends on it: a scale of 1.5 asks for
  // 1770 by 1170.
  state.uiScale = ContentScale();
  const float s = state.uiScale;
  resources.window =
      SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(kWindowWidth * s), static_cast<int>(kWindowHeight * s),
                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (resources.window == nullptr)
  {
    SDL_Log("SDL_CreateWindow failed: %s", SDL_GetError());
    return 1;
  }
  // The software renderer is tried first. If it is not listed, -1 lets SDL choose a driver, and
  // the second attempt does the same when the software renderer cannot be created.
  int software = -1;
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i)
  {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, "software") == 0)
      software = i;
  }
  resources.renderer = SDL_CreateRenderer(resources.window, software, 0);
  if (resources.renderer == nullptr)
    resources.renderer = SDL_CreateRenderer(resources.window, -1, 0);
  if (resources.renderer == nullptr)
  {
    SDL_Log("SDL_CreateRenderer failed: %s", SDL_GetError());
    return 1;
  }
  SDL_RenderSetVSync(resources.renderer, 1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  resources.imgui_context = true;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Keeps imgui from writing its own imgui.ini into the working directory.
  io.IniFilename = nullptr;
  ApplyStyle(s);
  // The fonts have to be in the atlas before the first frame, when the renderer backend turns it
  // into a texture.
  state.fonts = LoadFonts(s);
  resources.platform_backend = ImGui_ImplSDL2_InitForSDLRenderer(resources.window);
  resources.renderer_backend = ImGui_ImplSDLRenderer_Init(resources.renderer);

  FillState(state);
  // Relies on FillState having inspected the game folder. If one of the conditions fails, the
  // window opens as usual; if all hold, the loop below is not entered and no frame is drawn.
  if (playAtStart && state.GameReady() &&
      EnsureControllerProfile(state.controllers, state.ControllerContextNow()))
  {
    state.launchMode = LaunchMode::Play;
    state.leaveLoop = true;
  }
  if (!state.leaveLoop)
    FillDiscImages(state);
  while (!state.leaveLoop)
  {
    const Uint64 start = SDL_GetTicks64();
    RunFrame(state, resources);
    // Where presenting does not wait for vsync (a virtual display), the loop keeps to 60 frames
    // a second on its own rather than spinning.
    const Uint64 spent = SDL_GetTicks64() - start;
    // The times are unsigned, so the test must come before the subtraction: a frame of 20 ms would
    // otherwise wrap to a huge delay. A frame of 5 ms waits for 11.
    if (spent < kFrameMilliseconds)
      SDL_Delay(static_cast<Uint32>(kFrameMilliseconds - spent));
  }

  // Closing the window during an import waits here for the worker to end. It still writes to
  // state.extraction, and destroying a joinable thread would end the program.
  if (state.extractionThread.joinable())
    state.extractionThread.join();
  state.dialogs.Close();
  if (state.launchMode == LaunchMode::None)
    return 0;

  LaunchRequest request;
  request.mode = state.launchMode;
  request.gameFolder = state.gameFolder;
  // Empty when no verified game is recorded.
  request.discId = state.gameRecord ? state.gameRecord->disc_id : std::string();
  // A pointer into the state and not a copy, so the state has to live until LaunchRunner returns.
  request.settings = &state.settings;
  request.saveStates = state.saveStates;
  request.saveStateIndex = state.saveStateIndex;
  request.useWayland = useWayland;
  request.argv0 = argv0 != nullptr ? argv0 : "";
  request.userDataFolder = state.userDataFolder;
  request.executableFolder = state.executableFolder;
  SdlLaunchWindow launch_window(resources.window);
  // The result is computed before the locals are destroyed, so the SDL window stays available
  // during the whole call.
  return LaunchRunner(request, launch_window);
}
} // namespace corvane::launcher
