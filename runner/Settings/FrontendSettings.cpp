/*
 * Reads, checks and writes the key=value settings kept in config.ini. Loading reads the whole file
 * and hands the text to ParseFrontendSettings, which sends each line through ApplyKey and then
 * makes the checks that need the finished record. Saving runs the other way: CheckSavable judges
 * the record, FormatSettings renders it and ReplaceFile swaps the file. UpdateFrontendSettings
 * joins both halves, and loading with create set calls it to make a first file. Load and parse
 * failures travel in the record's error field, so callers must test that before using the other
 * fields.
 */
#include "runner/Settings/FrontendSettings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/UTF8Path.h"
#include "Common/Text/ScopedCLocale.h"

namespace corvane::frontend
{
namespace fs = std::filesystem;

namespace
{
constexpr size_t kMaxNicknameLength = 30;
constexpr uint32_t kNativeWidth = 640;
constexpr uint32_t kNativeHeight = 528;
constexpr uint32_t kMaxScale = 12;
constexpr size_t kMaxSavedControllers = 4;

// The number is a scale factor applied to 640x528, not the listed size itself. "1920x1080" selects
// 3, a render target of 1920x1584. Factors without an entry, such as 5, are reached by their exact
// size, here 3200x2640.
constexpr std::array<ListedResolution, 7> kListedResolutions{{
    {"640x528", 1},
    {"1280x720", 2},
    {"1920x1080", 3},
    {"2560x1440", 4},
    {"3840x2160", 6},
    {"5120x2880", 8},
    {"7680x4320", 12},
}};

// Every key ApplyKey reads; the parser ignores any other line, so a file keeps notes of its own.
constexpr std::array<std::string_view, 25> kSettingKeys{"resolution",
                                                        "backend",
                                                        "graphics_backend",
                                                        "controller",
                                                        "controller1",
                                                        "controller2",
                                                        "controller3",
                                                        "controller4",
                                                        "show_fps_in_title",
                                                        "fullscreen",
                                                        "msaa",
                                                        "ssaa",
                                                        "anisotropy",
                                                        "vsync",
                                                        "aspect",
                                                        "widescreen_hack",
                                                        "efb_access",
                                                        "mute",
                                                        "volume",
                                                        "emulation_speed",
                                                        "cpu_core",
                                                        "nickname",
                                                        "address",
                                                        "port",
                                                        "buffer"};

// Indexed by the aspect number, so the order must match the numbers in ApplyKey's aspects table.
// FormatSettings indexes it unchecked and relies on CheckSavable having refused anything above 3.
constexpr std::array<std::string_view, 4> kAspectNames{"auto", "wide", "standard", "stretch"};

// Accepts decimal digits and nothing else, without sign or spaces. "8x" fails because parsing
// stops before the end of the text, and "4294967296" fails because it overflows 32 bits.
std::optional<uint32_t> ParseWholeNumber(std::string_view text)
{
  uint32_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// strtod in the C locale, so a user's locale cannot change what the file means.
std::optional<double> ParseCDouble(const std::string& text)
{
  if (text.empty())
    return std::nullopt;
  const Common::ScopedCLocale c_locale;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so comparing the end pointer rejects
  // trailing text: "1.5x" stops at the x and "1,5" at the comma.
  if (end != text.c_str() + text.size())
    return std::nullopt;
  return value;
}

// Expects lower-case text, so callers must fold "Auto" first. Numbers from 1 to 20 pass; 0 and 21
// do not.
bool IsValidBuffer(std::string_view lower)
{
  if (lower == "auto")
    return true;
  const std::optional<uint32_t> frames = ParseWholeNumber(lower);
  return frames && *frames >= 1 && *frames <= 20;
}

// Values are written to config.ini without escaping, so a line break inside one would make its
// remainder read as a separate line.
bool HasLineBreak(std::string_view text)
{
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Tries the listed display sizes first, then the exact multiples of 640x528. The text must match
// in full, so "01920x1080" is refused. The input has to be lower-case for its "x" to match.
std::optional<uint32_t> ResolutionId(std::string_view lower)
{
  for (const ListedResolution& listed : kListedResolutions)
  {
    if (listed.text == lower)
      return listed.id;
  }
  for (uint32_t n = 1; n <= kMaxScale; ++n)
  {
    if (lower == fmt::format("{}x{}", kNativeWidth * n, kNativeHeight * n))
      return n;
  }
  return std::nullopt;
}

// A line as an error may quote it: a binary file's bytes are described, not echoed to the
// terminal, and a very long line is cut.
std::string Printable(std::string_view line)
{
  constexpr size_t kMaxQuoted = 120;
  // Bytes above 0x7F are negative where char is signed, and the c >= 0 test keeps them from
  // counting as control characters. UTF-8 text is therefore quoted as it is, as are tabs.
  const bool binary =
      std::any_of(line.begin(), line.end(),
                  [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
  if (binary)
    return fmt::format("<{} bytes of binary data; config.ini is a text file>", line.size());
  // The limit counts bytes: a 200-byte line shows its first 120 followed by "... (200 bytes)".
  if (line.size() > kMaxQuoted)
    return fmt::format("{}... ({} bytes)", line.substr(0, kMaxQuoted), line.size());
  return std::string(line);
}

// Starts from a fresh record instead of the one being filled, so values from lines read before the
// failure do not leak out.
FrontendSettings Failed(std::string error)
{
  FrontendSettings failed;
  failed.error = std::move(error);
  return failed;
}

// Both words are spellings that ParseBool accepts, so a saved flag reads back unchanged.
const char* BoolText(bool value)
{
  return value ? "true" : "false";
}

// Handles one key; returns the error text of a rejected value, empty when accepted.
std::string ApplyKey(FrontendSettings& settings, const std::string& key, std::string_view value,
                     const std::string& lower)
{
  struct BoolKey
  {
    std::string_view key;
    bool FrontendSettings::*field;
  };
  // Pairs each key with the member it sets. A new boolean setting needs an entry here, one in
  // kSettingKeys and a line in FormatSettings to survive a save.
  static constexpr std::array<BoolKey, 7> bool_keys{{
      {"show_fps_in_title", &FrontendSettings::show_fps_in_title},
      {"fullscreen", &FrontendSettings::fullscreen},
      {"ssaa", &FrontendSettings::ssaa},
      {"vsync", &FrontendSettings::vsync},
      {"widescreen_hack", &FrontendSettings::widescreen_hack},
      {"efb_access", &FrontendSettings::efb_access},
      {"mute", &FrontendSettings::mute},
  }};
  for (const BoolKey& entry : bool_keys)
  {
    if (entry.key != key)
      continue;
    const std::optional<bool> parsed = ParseBool(lower);
    if (!parsed)
      return fmt::format("{} must be true or false", key);
    settings.*entry.field = *parsed;
    return {};
  }

  if (key == "resolution")
  {
    // Stored unchecked, as the match against supported sizes waits until the last line has been
    // read. Lower case lets "1920X1080" match as well.
    settings.resolution = lower;
  }
  else if (key == "backend" || key == "graphics_backend")
  {
    // The canonical spelling is stored, not the user's: "opengl" and "ogl" both become "OGL".
    std::string canonical = ParseGraphicsBackend(value);
    if (canonical.empty())
      return "graphics backend must be Vulkan or OpenGL";
    settings.backend = std::move(canonical);
  }
  else if (key == "controller")
  {
    settings.controller = value;
  }
  else if (key.size() == 11 && key.starts_with("controller") && key[10] >= '1' && key[10] <= '4')
  {
    // "controller3" has 11 characters and its digit at index 10, giving slot 3. The list grows to
    // three entries, and slots the file never names stay empty until the parser removes them.
    const size_t slot = static_cast<size_t>(key[10] - '0');
    if (settings.controllers.size() < slot)
      settings.controllers.resize(slot);
    settings.controllers[slot - 1] = value;
  }
  else if (key == "msaa")
  {
    const std::optional<uint32_t> samples = ParseWholeNumber(value);
    if (!samples || (*samples != 1 && *samples != 2 && *samples != 4 && *samples != 8))
      return "msaa must be 1, 2, 4 or 8";
    settings.msaa = *samples;
  }
  else if (key == "anisotropy")
  {
    const std::optional<uint32_t> level = ParseWholeNumber(value);
    if (!level || *level > 4)
      return "anisotropy must be 0, 1, 2, 3 or 4";
    settings.anisotropy = *level;
  }
  else if (key == "aspect")
  {
    static constexpr std::array<std::pair<std::string_view, uint32_t>, 6> aspects{{
        {"auto", 0},
        {"wide", 1},
        {"16:9", 1},
        {"standard", 2},
        {"4:3", 2},
        {"stretch", 3},
    }};
    for (const auto& [name, aspect] : aspects)
    {
      if (name == lower)
      {
        settings.aspect = aspect;
        return {};
      }
    }
    return "aspect must be auto, wide, standard or stretch";
  }
  else if (key == "volume")
  {
    const std::optional<uint32_t> volume = ParseWholeNumber(value);
    if (!volume || *volume > 100)
      return "volume must be between 0 and 100";
    settings.volume = *volume;
  }
  else if (key == "emulation_speed")
  {
    // Only validated: the game always runs at the console's own speed.
    const std::optional<double> speed = ParseCDouble(std::string(value));
    // strtod also reads "inf" and "nan". The finite test is needed for the latter, since NaN
    // compares false with both limits and would pass the range check.
    if (!speed || !std::isfinite(*speed) || *speed < 0.0 || *speed > 4.0)
      return "emulation_speed must be between 0 and 4";
    settings.emulation_speed = 1.0f;
  }
  else if (key == "cpu_core")
  {
    if (lower != "jit" && lower != "static")
      return "cpu_core must be jit or static";
    settings.cpu_core = lower;
  }
  else if (key == "nickname")
  {
    // The original case is kept. Length and emptiness are checked after the last line, as is the
    // form of the address.
    settings.nickname = value;
  }
  else if (key == "address")
  {
    settings.address = value;
  }
  else if (key == "port")
  {
    // The range test must come before the narrowing cast, which would otherwise turn 70000 into
    // 4464.
    const std::optional<uint32_t> port = ParseWholeNumber(value);
    if (!port || *port < 1 || *port > 65535)
      return "netplay port must be between 1 and 65535";
    settings.port = static_cast<uint16_t>(*port);
  }
  else if (key == "buffer")
  {
    if (!IsValidBuffer(lower))
      return "netplay buffer must be auto or a value from 1 to 20";
    settings.buffer = lower;
  }
  return {};
}

// The reason a record cannot be saved, or empty.
std::string CheckSavable(const FrontendSettings& settings)
{
  // Applies to records built or changed by a caller, which need not have come through the parser.
  // FormatSettings depends on it: the backend must have a canonical name and aspect must be a
  // valid index. A NaN speed fails too, because its comparisons are false.
  const bool valid =
      !settings.resolution.empty() && !ParseGraphicsBackend(settings.backend).empty() &&
      !settings.nickname.empty() && settings.nickname.size() <= kMaxNicknameLength &&
      !HasLineBreak(settings.nickname) && IsValidHostName(settings.address) &&
      !HasLineBreak(settings.address) && settings.port != 0 &&
      (settings.msaa == 1 || settings.msaa == 2 || settings.msaa == 4 || settings.msaa == 8) &&
      settings.anisotropy <= 4 && settings.aspect <= 3 && settings.emulation_speed >= 0.0f &&
      settings.emulation_speed <= 4.0f &&
      (settings.cpu_core == "jit" || settings.cpu_core == "static") && settings.volume <= 100;
  if (!valid)
    return "invalid frontend settings";
  if (settings.buffer != "auto" && !IsValidBuffer(settings.buffer))
    return "netplay buffer must be auto or a value from 1 to 20";
  if (HasLineBreak(settings.controller))
    return "controller device cannot contain a newline";
  // Entries past the fourth are not written, so they are not checked either.
  const size_t saved = std::min(settings.controllers.size(), kMaxSavedControllers);
  for (size_t i = 0; i < saved; ++i)
  {
    if (HasLineBreak(settings.controllers[i]))
      return "controller device cannot contain a newline";
  }
  return {};
}

// Expects a record that CheckSavable has accepted. resolution_id is left out because parsing
// derives it again from resolution.
std::string FormatSettings(const FrontendSettings& settings)
{
  std::string text;
  const auto line = [&text](std::string_view key, std::string_view value)
  {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  };
  text += "# Corvane frontend settings\n";
  text += "# This is Orvex's internal render target, not the window size.\n";
  // The section headers are for readers of the file. The parser skips them, so a key must be
  // unique across all sections.
  text += "[Video]\n";
  line("resolution", settings.resolution);
  line("backend", ParseGraphicsBackend(settings.backend));
  line("fullscreen", BoolText(settings.fullscreen));
  line("show_fps_in_title", BoolText(settings.show_fps_in_title));
  line("msaa", std::to_string(settings.msaa));
  line("ssaa", BoolText(settings.ssaa));
  line("anisotropy", std::to_string(settings.anisotropy));
  line("vsync", BoolText(settings.vsync));
  line("aspect", kAspectNames[settings.aspect]);
  line("widescreen_hack", BoolText(settings.widescreen_hack));
  line("efb_access", BoolText(settings.efb_access));
  line("mute", BoolText(settings.mute));
  line("volume", std::to_string(settings.volume));
  // fmt ignores the locale unless asked, so the decimal point is the one ParseCDouble expects. A
  // speed of 1.0 is written as "1".
  line("emulation_speed", fmt::format("{:g}", settings.emulation_speed));
  line("cpu_core", settings.cpu_core);
  text += "[Input]\n";
  // The active device is its own key; the numbered list does not replace it.
  if (!settings.controller.empty())
    line("controller", settings.controller);
  const size_t saved = std::min(settings.controllers.size(), kMaxSavedControllers);
  // Entry 0 becomes controller1. An empty entry still writes its key, which leaves the later ones
  // their numbers in the file.
  for (size_t i = 0; i < saved; ++i)
    line(fmt::format("controller{}", i + 1), settings.controllers[i]);
  text += "[Netplay]\n";
  line("nickname", settings.nickname);
  line("address", settings.address);
  line("port", std::to_string(settings.port));
  line("buffer", settings.buffer);
  return text;
}

// Writes the whole text under a temporary name, then moves it over the old file, so a failed
// write (a full disk, a file-size limit) never costs the user the settings they had.
bool ReplaceFile(const fs::path& path, std::string_view text)
{
  const std::string target = File::PathToUTF8(path);
  // The temporary file sits beside the target, so the move stays within one directory.
  const std::string temp = target + ".tmp";
  bool written;
  {
    // The inner block ends the file's lifetime before the rename. Close is part of the result
    // because buffered data may first fail to reach the disk there.
    File::IOFile file(temp, "wb");
    written = file.IsOpen() && file.WriteBytes(text.data(), text.size()) && file.Close();
  }
  if (!written || !File::RenameSync(temp, target))
  {
    // Reached after a failed write and after a failed rename, so neither leaves the temporary file
    // behind on purpose.
    File::Delete(temp, true);
    return false;
  }
  return true;
}
} // namespace

const std::array<ListedResolution, 7>& ListedResolutions()
{
  return kListedResolutions;
}

std::span<const std::string_view> FrontendSettingKeys()
{
  return kSettingKeys;
}

bool IsFrontendSettingKey(std::string_view key)
{
  // Normalizes the key the same way the parser does, so " MSAA " is recognized here exactly when
  // the parser would read it.
  const std::string lower = ToLower(TrimWhitespace(key));
  return std::find(kSettingKeys.begin(), kSettingKeys.end(), lower) != kSettingKeys.end();
}

// The result is a view into text and copies nothing, so it is valid no longer than the caller's
// characters.
std::string_view TrimWhitespace(std::string_view text)
{
  constexpr std::string_view whitespace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos)
    return {};
  const size_t last = text.find_last_not_of(whitespace);
  return text.substr(first, last - first + 1);
}

std::string ToLower(std::string_view text)
{
  std::string lower(text);
  for (char& c : lower)
  {
    // Changes ASCII letters alone and ignores the locale. The bytes of UTF-8 characters pass
    // through untouched.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string ParseGraphicsBackend(std::string_view name)
{
  // Feeding a result back in gives the same result, since "OGL" folds to "ogl" again.
  // FormatSettings can therefore apply it to a name that is already canonical.
  const std::string lower = ToLower(TrimWhitespace(name));
  if (lower == "vulkan")
    return "Vulkan";
  if (lower == "opengl" || lower == "ogl")
    return "OGL";
  return {};
}

std::optional<bool> ParseBool(std::string_view lower_text)
{
  if (lower_text == "true" || lower_text == "1" || lower_text == "yes" || lower_text == "on")
    return true;
  if (lower_text == "false" || lower_text == "0" || lower_text == "no" || lower_text == "off")
    return false;
  return std::nullopt;
}

// Judges length and characters without looking the name up. A dotted IPv4 address passes as digits
// and dots, while a colon is refused, so "host:80" fails.
bool IsValidHostName(std::string_view name)
{
  if (name.empty() || name.size() > 253)
    return false;
  for (const char c : name)
  {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed)
      return false;
  }
  return true;
}

FrontendSettings ParseFrontendSettings(std::string_view text, size_t* error_line)
{
  FrontendSettings settings;
  size_t start = 0;
  size_t number = 0;
  // Cleared at the start, so the checks after the loop can fail without touching it and still
  // report 0.
  if (error_line != nullptr)
    *error_line = 0;
  const auto fail_line = [&](std::string error)
  {
    if (error_line != nullptr)
      *error_line = number;
    return Failed(std::move(error));
  };
  // After the final line start becomes text.size() + 1 and the loop ends. Text that ends in a line
  // break yields one more, empty line, which is skipped below.
  while (start <= text.size())
  {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r'))
      line.remove_suffix(1);

    line = TrimWhitespace(line);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
      continue;
    // The first equals sign splits the line, so a value may contain more of them.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return fail_line(fmt::format("invalid config.ini line: {}", Printable(line)));
    const std::string key = ToLower(TrimWhitespace(line.substr(0, equals)));
    const std::string_view value = TrimWhitespace(line.substr(equals + 1));
    // Values are applied in file order, so a repeated key takes its last value. backend and
    // graphics_backend set the same field and override each other likewise.
    std::string error = ApplyKey(settings, key, value, ToLower(value));
    if (!error.empty())
      return fail_line(std::move(error));
  }

  // This is the one required key, as its field starts out empty and has no default to fall back
  // on.
  if (settings.resolution.empty())
    return Failed("config.ini is missing resolution=<width>x<height>");

  // Empty slots go first, so the front entry below is a real device. Then whichever of the two
  // forms is missing is filled from the other: a file with just controller2=B ends with the list
  // {B} and B as the active device. When both are given, neither is changed.
  std::erase_if(settings.controllers, [](const std::string& device) { return device.empty(); });
  if (settings.controllers.empty() && !settings.controller.empty())
    settings.controllers.push_back(settings.controller);
  else if (settings.controller.empty() && !settings.controllers.empty())
    settings.controller = settings.controllers.front();

  if (settings.nickname.empty())
    return Failed("netplay nickname cannot be empty");
  if (settings.nickname.size() > kMaxNicknameLength)
    return Failed("netplay nickname cannot exceed 30 characters");
  if (!IsValidHostName(settings.address))
    return Failed("netplay address must be an IPv4 address or hostname");

  const std::optional<uint32_t> id = ResolutionId(settings.resolution);
  if (!id)
  {
    return Failed(fmt::format("unsupported Orvex internal resolution '{}'; use a listed display "
                              "resolution or an exact 640x528 multiple up to 12x",
                              settings.resolution));
  }
  settings.resolution_id = *id;
  return settings;
}

FrontendSettings LoadFrontendSettings(const fs::path& user_directory, bool create)
{
  const fs::path path = user_directory / "config.ini";
  std::error_code error;
  const bool exists = fs::exists(path, error);
  // These errors mean there is no such file, so they go on as if it were missing: it is created,
  // or the open below fails with an ordinary error result.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory && error != std::errc::filename_too_long &&
      error != std::errc::invalid_argument)
  {
    throw fs::filesystem_error("can't query config.ini", path, error);
  }
  if (!exists && create)
  {
    std::string save_error;
    // UpdateFrontendSettings loads with create false, so this cannot recurse further. That load
    // finds no file and the defaults are saved with this resolution. The new file is then read
    // below like an existing one.
    if (!UpdateFrontendSettings(user_directory, "1920x1080", true, "", &save_error))
      return Failed(std::move(save_error));
  }

  File::IOFile file(File::PathToUTF8(path), "rb");
  if (!file.IsOpen())
    return Failed("can't open " + File::PathToUTF8(path));
  std::string text;
  char buffer[4096];
  while (true)
  {
    // A short read means the end or an error, and ferror below tells which. A 5000-byte file takes
    // reads of 4096 and 904, while one of exactly 4096 bytes needs a second read that returns 0.
    const size_t count = std::fread(buffer, 1, sizeof(buffer), file.GetHandle());
    text.append(buffer, count);
    if (count < sizeof(buffer))
      break;
  }
  // Without this test a partly read file would be parsed as if it were complete.
  if (std::ferror(file.GetHandle()))
    return Failed("can't open " + File::PathToUTF8(path));
  return ParseFrontendSettings(text);
}

bool SaveFrontendSettings(const fs::path& user_directory, const FrontendSettings& settings,
                          std::string* error)
{
  const auto fail = [error](std::string reason)
  {
    if (error != nullptr)
      *error = std::move(reason);
    return false;
  };
  // Checked before anything on disk is touched, so a refused record leaves no new directory or
  // temporary file.
  if (std::string reason = CheckSavable(settings); !reason.empty())
    return fail(std::move(reason));

  std::error_code create_error;
  // A directory that already exists is not an error here.
  fs::create_directories(user_directory, create_error);
  if (create_error)
    return fail("can't create user directory: " + create_error.message());

  const fs::path path = user_directory / "config.ini";
  if (!ReplaceFile(path, FormatSettings(settings)))
    return fail("can't write " + File::PathToUTF8(path));
  return true;
}

bool UpdateFrontendSettings(const fs::path& user_directory, std::string_view resolution,
                            bool show_fps_in_title, std::string_view controller, std::string* error)
{
  // Loads first so that settings other than the ones passed in keep their values. A missing or
  // rejected file gives an error instead, and the reset then starts from the defaults with an
  // empty error field.
  FrontendSettings settings = LoadFrontendSettings(user_directory, false);
  if (!settings.error.empty())
    settings = FrontendSettings{};
  settings.resolution = resolution;
  settings.show_fps_in_title = show_fps_in_title;
  settings.controller = controller;
  // The given controller becomes the whole list, replacing up to four saved entries. An empty one
  // leaves no controller at all.
  settings.controllers.clear();
  if (!controller.empty())
    settings.controllers.emplace_back(controller);
  return SaveFrontendSettings(user_directory, settings, error);
}
} // namespace corvane::frontend
