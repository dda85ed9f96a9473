/*
 * Turns small key=value text files into checked AutomationCommand values, and formats the runner's
 * status as text of the same form. ParseAutomationCommand is the main path: ReadCommandFile fills
 * a map, the command key picks the type, and the code for that type checks and converts the fields
 * it needs, with the first problem returned as text in error. Paths are only copied during
 * parsing; ResolveAutomationPath is the separate step that confines them to the automation folder.
 * The other functions create the folders, list the pending files in order, and move or replace
 * files through helpers.
 */
#include "runner/Automation/AutomationCommand.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>

#include <climits>

#include "Common/Text/ScopedCLocale.h"
#include "runner/Automation/AutomationFiles.h"

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
// One pad field a command file may set, with the inclusive range of its value.
struct PadKey
{
  std::string_view key;
  // Position in AutomationPad::values. ParsePad uses it without a bounds check, so it must stay
  // below the size of that container.
  size_t index;
  double minimum;
  double maximum;
};

// The count must match the list: one entry too many does not compile, while one too few leaves a
// last entry with an empty key and index 0.
constexpr std::array<PadKey, 35> kPadKeys{{
    {"a", 0, 0, 1},
    {"b", 1, 0, 1},
    {"x", 2, 0, 1},
    {"y", 3, 0, 1},
    {"z", 4, 0, 1},
    {"start", 5, 0, 1},
    {"dpad_up", 6, 0, 1},
    {"dpad_down", 7, 0, 1},
    {"dpad_left", 8, 0, 1},
    {"dpad_right", 9, 0, 1},
    {"l", 10, 0, 1},
    {"r", 11, 0, 1},
    {"l_analog", 12, 0, 1},
    {"r_analog", 13, 0, 1},
    {"main_x", 14, -1, 1},
    {"main_y", 15, -1, 1},
    {"c_x", 16, -1, 1},
    {"c_y", 17, -1, 1},
    {"wii_a", 18, 0, 1},
    {"wii_b", 19, 0, 1},
    {"wii_1", 20, 0, 1},
    {"wii_2", 21, 0, 1},
    {"wii_plus", 22, 0, 1},
    {"wii_minus", 23, 0, 1},
    {"wii_home", 24, 0, 1},
    {"wii_dpad_up", 25, 0, 1},
    {"wii_dpad_down", 26, 0, 1},
    {"wii_dpad_left", 27, 0, 1},
    {"wii_dpad_right", 28, 0, 1},
    {"wii_ir_x", 29, -1, 1},
    {"wii_ir_y", 30, -1, 1},
    {"nunchuk_c", 31, 0, 1},
    {"nunchuk_z", 32, 0, 1},
    {"nunchuk_x", 33, -1, 1},
    {"nunchuk_y", 34, -1, 1},
}};

// The order must be that of AutomationCommandType, because ParseCommandType casts the position
// found here to the enum: "pause" at position 3 becomes the enumerator with value 3.
constexpr std::array<std::string_view, 11> kCommandNames{
    "pad",        "pad_frames", "clear_pad",   "pause",        "resume", "save_state",
    "load_state", "screenshot", "read_memory", "write_memory", "stop"};

constexpr uint32_t kMaxFrames = 36000;
constexpr uint32_t kMaxReadSize = 16777216;
constexpr size_t kMaxWriteBytes = 4096;
// One past the last 32-bit address, kept in 64 bits so that the end of a range can be compared
// with it. A single byte at 0xFFFFFFFF ends exactly here and is accepted.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// Returns a view into the caller's text, which must outlive it; text of blanks only gives an empty
// view.
std::string_view Trim(std::string_view text)
{
  // The carriage return is in the set because command files are read in binary mode, where CRLF
  // line ends keep it.
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Numbers in the status file's form: the default stream formatting, classic locale.
template <typename T> std::string FormatNumber(T value)
{
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

std::optional<double> ParsePadValue(const std::string& text)
{
  if (text.empty())
    return std::nullopt;
  // strtod takes its decimal point from the C locale. Under one that uses a comma, "0.5" would
  // stop at the point and be refused below.
  const Common::ScopedCLocale c_locale;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must take up the whole text, so "0.5x" fails. strtod also reads "inf" and "nan",
  // which the finite test refuses.
  if (end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const PadKey* FindPadKey(std::string_view key)
{
  const auto it = std::find_if(kPadKeys.begin(), kPadKeys.end(),
                               [key](const PadKey& entry) { return entry.key == key; });
  return it == kPadKeys.end() ? nullptr : &*it;
}

// Returns false every time, so that a parser can set the message and leave in one statement.
bool Fail(std::string& error, std::string text)
{
  error = std::move(text);
  return false;
}

// Null means the key is absent; "key=" gives a pointer to an empty string instead. The pointer is
// valid as long as the map is.
const std::string* Find(const std::map<std::string, std::string>& keys, const std::string& key)
{
  const auto it = keys.find(key);
  return it == keys.end() ? nullptr : &it->second;
}

bool ParsePad(const std::map<std::string, std::string>& keys, AutomationCommand& command,
              std::string& error)
{
  const bool frames = command.type == AutomationCommandType::PadFrames;
  const std::string* port = Find(keys, "port");
  if (!port)
    return Fail(error, "pad commands require port=0..3");
  const std::optional<int32_t> port_value = ParsePort(*port);
  if (!port_value)
    return Fail(error, "port must be between 0 and 3");
  // Starts from a fresh pad, so fields the file does not name keep the defaults of AutomationPad.
  command.pad = AutomationPad{};
  command.pad.port = *port_value;
  if (frames)
  {
    const std::string* text = Find(keys, "frames");
    // A missing count and an unreadable one both end up as nullopt and share one message.
    const std::optional<uint32_t> count = text ? ParseU32(*text) : std::nullopt;
    if (!count || *count < 1 || *count > kMaxFrames)
      return Fail(error, "pad_frames commands require frames=1..36000");
    command.frames = *count;
  }
  // The map is walked in key order, so of several bad fields the one whose name sorts first is
  // reported, not the first in the file. A frames key in a plain pad command is not skipped and
  // fails as an unknown field.
  for (const auto& [key, value] : keys)
  {
    if (key == "command" || key == "port" || (frames && key == "frames"))
      continue;
    const PadKey* entry = FindPadKey(key);
    if (!entry)
      return Fail(error, "unknown pad field: " + key);
    const std::optional<double> number = ParsePadValue(value);
    if (!number || *number < entry->minimum || *number > entry->maximum)
    {
      return Fail(error, key + " must be between " + FormatNumber(entry->minimum) + " and " +
                             FormatNumber(entry->maximum));
    }
    command.pad.values[entry->index] = *number;
  }
  return true;
}

// Checks names only; whether the required keys are present is left to the caller.
bool RejectUnknownKeys(const std::map<std::string, std::string>& keys,
                       std::initializer_list<std::string_view> allowed, std::string_view command,
                       std::string& error)
{
  for (const auto& entry : keys)
  {
    if (std::find(allowed.begin(), allowed.end(), entry.first) == allowed.end())
      return Fail(error, "unknown " + std::string(command) + " field: " + entry.first);
  }
  return true;
}

constexpr std::string_view kBadAddress =
    "address must be an unsigned decimal or 0x-prefixed hexadecimal value";

bool ParseReadMemory(const std::map<std::string, std::string>& keys, AutomationCommand& command,
                     std::string& error)
{
  if (!RejectUnknownKeys(keys, {"command", "address", "size", "path"}, "read_memory", error))
    return false;
  const std::string* address = Find(keys, "address");
  const std::string* size = Find(keys, "size");
  const std::string* path = Find(keys, "path");
  // Only path needs a test for empty text here, since ParseU32 refuses an empty address or size.
  if (!address || !size || !path || path->empty())
  {
    return Fail(error,
                "read_memory requires address=<guest address>, size=<bytes>, and path=<file>");
  }
  const std::optional<uint32_t> address_value = ParseU32(*address);
  if (!address_value)
    return Fail(error, std::string(kBadAddress));
  const std::optional<uint32_t> size_value = ParseU32(*size);
  if (!size_value || *size_value == 0 || *size_value > kMaxReadSize)
    return Fail(error, "size must be between 1 and 16777216 bytes");
  // The sum is made in 64 bits. For address 0xFFFFFFF0 and size 0x20 a 32-bit sum would wrap to
  // 0x10 and pass; here it is 0x100000010 and is refused.
  if (uint64_t{*address_value} + *size_value > kAddressSpace)
    return Fail(error, "address and size exceed the guest address space");
  command.address = *address_value;
  command.size = *size_value;
  command.path = *path;
  return true;
}

bool ParseWriteMemory(const std::map<std::string, std::string>& keys, AutomationCommand& command,
                      std::string& error)
{
  if (!RejectUnknownKeys(keys, {"command", "address", "data"}, "write_memory", error))
    return false;
  const std::string* address = Find(keys, "address");
  const std::string* data = Find(keys, "data");
  if (!address || !data)
    return Fail(error, "write_memory requires address=<guest address> and data=<hex bytes>");
  const std::optional<uint32_t> address_value = ParseU32(*address);
  if (!address_value)
    return Fail(error, std::string(kBadAddress));
  std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(*data);
  // ParseHexBytes gives nothing for empty data, which keeps the lower limit of one byte; only the
  // upper limit needs a test.
  if (!bytes || bytes->size() > kMaxWriteBytes)
    return Fail(error, "data must contain between 1 and 4096 hexadecimal bytes");
  if (uint64_t{*address_value} + bytes->size() > kAddressSpace)
    return Fail(error, "address and data exceed the guest address space");
  command.address = *address_value;
  command.size = static_cast<uint32_t>(bytes->size());
  command.data = std::move(*bytes);
  return true;
}

// The lexically normal form of an absolute path with every existing prefix's symbolic links
// resolved; nothing when that cannot be done (a link loop, a name or path over the system's
// limits), since the unresolved path could still lead anywhere through a link.
std::optional<fs::path> Resolved(const fs::path& path)
{
#ifdef _WIN32
  // A name's limit in UTF-16 units; the C library names none there.
  constexpr size_t kNameMax = 255;
#else
  constexpr size_t kNameMax = NAME_MAX;
#endif
  // On POSIX systems PATH_MAX counts the terminating null, so a path of exactly that length is
  // already too long.
  if (path.native().size() >= PATH_MAX)
    return std::nullopt;
  for (const fs::path& component : path)
  {
    if (component.native().size() > kNameMax)
      return std::nullopt;
  }
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and appends the rest, so the name
  // of a file still to be written can be resolved too.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error)
    return std::nullopt;
  return resolved.lexically_normal();
}

// Compares whole components, so /a/bc is not inside /a/b although the text begins the same. Both
// paths must already be resolved, because ".." and links are not interpreted here.
bool IsInside(const fs::path& folder, const fs::path& path)
{
  auto folder_it = folder.begin();
  auto path_it = path.begin();
  for (; folder_it != folder.end(); ++folder_it, ++path_it)
  {
    // A folder written as /a/b/ ends in an empty component, which would never equal the next name
    // in path.
    if (folder_it->empty() && std::next(folder_it) == folder.end())
      break; // a trailing separator
    if (path_it == path.end() || *folder_it != *path_it)
      return false;
  }
  // Something must remain after the folder's own components: /a/b is not inside /a/b.
  return path_it != path.end();
}

} // namespace

void CreateAutomationDirectories(const fs::path& automation_directory)
{
  if (automation_directory.empty())
    return;
  for (const char* name : {"commands", "processed", "failed"})
  {
    // Each folder has its own error, which is dropped, so a failure on one does not keep the
    // others from being created.
    std::error_code error;
    fs::create_directories(automation_directory / name, error);
  }
}

// A missing folder gives an empty list, and an error during the walk ends it with the files found
// so far.
std::vector<fs::path> ListCommandFiles(const fs::path& commands)
{
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(commands, error))
    return files;
  for (fs::directory_iterator it(commands, error), end; !error && it != end; it.increment(error))
  {
    std::error_code type_error;
    if (it->is_regular_file(type_error))
      files.push_back(it->path());
  }
  // Directory order is unspecified, so the paths are sorted. The order is by text: cmd_10 comes
  // before cmd_9, and numbered names need leading zeros to run in sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// An empty map alone does not tell failure from a file without pairs; error does. It is not
// cleared here, so the caller must pass it in empty.
std::map<std::string, std::string> ReadCommandFile(const fs::path& file, std::string& error)
{
  std::map<std::string, std::string> keys;
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
  {
    error = "could not open command file";
    return {};
  }
  std::string raw;
  // Blank and comment lines are counted as well, so the number in a message is the line's place in
  // the file.
  for (size_t number = 1; std::getline(stream, raw); ++number)
  {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#')
      continue;
    // Only the first equals sign splits the line, so "path=a=b.png" gives the value "a=b.png".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
    {
      error = "line " + std::to_string(number) + " must be key=value";
      return {};
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty())
    {
      error = "line " + std::to_string(number) + " has an empty key";
      return {};
    }
    // When a key is repeated, the last line wins.
    keys[std::string(key)] = std::string(Trim(line.substr(equals + 1)));
  }
  return keys;
}

// The match is exact and case-sensitive; "Pause" is not a command.
std::optional<AutomationCommandType> ParseCommandType(std::string_view text)
{
  const auto it = std::find(kCommandNames.begin(), kCommandNames.end(), text);
  if (it == kCommandNames.end())
    return std::nullopt;
  return static_cast<AutomationCommandType>(it - kCommandNames.begin());
}

// Reads a decimal integer with an optional minus and leading zeros, then limits it to 0..3: "003"
// gives 3 and "-0" gives 0, while "-1" and "4" give nothing.
std::optional<int32_t> ParsePort(std::string_view text)
{
  text = Trim(text);
  const bool negative = text.starts_with('-');
  if (negative)
    text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // For text of zeros only the search returns npos, which min turns into the length; digits is
  // then empty and stands for 0.
  const size_t first = std::min(text.find_first_not_of('0'), text.size());
  const std::string_view digits = text.substr(first);
  // With the leading zeros gone, a second digit means at least 10, so the value is never
  // accumulated and cannot overflow.
  if (digits.size() > 1 || (negative && !digits.empty()))
    return std::nullopt;
  const int32_t value = digits.empty() ? 0 : digits[0] - '0';
  if (value > 3)
    return std::nullopt;
  return value;
}

// Accepts no sign, and a leading zero does not mean octal: "010" is 10. A bare "0x" is refused as
// empty.
std::optional<uint32_t> ParseU32(std::string_view text)
{
  text = Trim(text);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X"))
  {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (const char c : text)
  {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // "4294967296" still holds 429496729 before its last digit and fails on it.
    if (value > 0xFFFFFFFFu)
      return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Blanks, tabs, hyphens and underscores may stand anywhere between digits: "DE AD-BE_EF" gives the
// four bytes DE, AD, BE and EF. An odd number of digits is refused.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text)
{
  std::string digits;
  for (const char c : text)
  {
    if (c != ' ' && c != '\t' && c != '-' && c != '_')
      digits.push_back(c);
  }
  std::string_view rest = digits;
  // Only one prefix at the very front is removed. A later one, as in "0x12 0x34", leaves an x
  // among the digits, and ParseU32 then refuses that pair.
  if (rest.starts_with("0x") || rest.starts_with("0X"))
    rest.remove_prefix(2);
  if (rest.empty() || rest.size() % 2 != 0)
    return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(rest.size() / 2);
  for (size_t i = 0; i < rest.size(); i += 2)
  {
    const std::optional<uint32_t> byte = ParseU32("0x" + std::string(rest.substr(i, 2)));
    if (!byte)
      return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return bytes;
}

bool ParseAutomationCommand(const fs::path& file, AutomationCommand& command, std::string& error)
{
  // A non-empty error is the sign of failure from ReadCommandFile, so text left from an earlier
  // call would make a good file fail.
  error.clear();
  const std::map<std::string, std::string> keys = ReadCommandFile(file, error);
  if (!error.empty())
    return false;
  if (keys.empty())
    return Fail(error, "command file is empty");
  const std::string* name = Find(keys, "command");
  if (!name)
    return Fail(error, "command=<name> is required");
  const std::optional<AutomationCommandType> type = ParseCommandType(*name);
  if (!type)
    return Fail(error, "unknown command: " + *name);

  // A failure before this point leaves the caller's command untouched; a later one leaves it with
  // name and type set and perhaps some fields filled.
  command = AutomationCommand{};
  command.name = file.filename().string();
  command.type = *type;
  switch (*type)
  {
  case AutomationCommandType::Pad:
  case AutomationCommandType::PadFrames:
    return ParsePad(keys, command, error);
  case AutomationCommandType::ClearPad:
  {
    const std::string* port = Find(keys, "port");
    if (!port)
      return Fail(error, "clear_pad commands require port=0..3");
    const std::optional<int32_t> value = ParsePort(*port);
    if (!value)
      return Fail(error, "port must be between 0 and 3");
    command.pad.port = *value;
    return true;
  }
  case AutomationCommandType::SaveState:
  case AutomationCommandType::LoadState:
  case AutomationCommandType::Screenshot:
  {
    const std::string* path = Find(keys, "path");
    if (!path || path->empty())
      return Fail(error, "path=<file> is required");
    // Kept as written in the file; it is neither resolved nor checked against the automation
    // folder here.
    command.path = *path;
    return true;
  }
  case AutomationCommandType::ReadMemory:
    return ParseReadMemory(keys, command, error);
  case AutomationCommandType::WriteMemory:
    return ParseWriteMemory(keys, command, error);
  // These take no fields, and further keys in the file are not looked at.
  case AutomationCommandType::Pause:
  case AutomationCommandType::Resume:
  case AutomationCommandType::Stop:
    return true;
  }
  return true;
}

// Relative paths count from the automation folder, and absolute ones pass the same test. For the
// folder /auto, "shots/a.png" gives /auto/shots/a.png, while "../a.png" normalises to /a.png and
// gives nothing.
std::optional<fs::path> ResolveAutomationPath(const fs::path& automation_directory,
                                              const fs::path& path)
{
  std::error_code error;
  // The folder is resolved as well: if it is reached through a link, its unresolved name would not
  // match the resolved paths of its own contents.
  const std::optional<fs::path> folder = Resolved(fs::absolute(automation_directory, error));
  if (error || !folder)
    return std::nullopt;
  const std::optional<fs::path> resolved = Resolved(path.is_absolute() ? path : *folder / path);
  if (!resolved || !IsInside(*folder, *resolved))
    return std::nullopt;
  return resolved;
}

void MoveCommandFile(const fs::path& file, const fs::path& automation_directory,
                     std::string_view target_folder)
{
  MoveIntoOwnFolder(file, automation_directory, target_folder);
}

std::string FormatAutomationStatus(const AutomationStatus& status)
{
  std::ostringstream out;
  // The classic locale keeps a decimal point and leaves out digit grouping, whatever the global
  // locale is, so a reader can parse the numbers in one fixed form.
  out.imbue(std::locale::classic());
  out << "state=" << status.state << '\n'
      << "booted=" << (status.booted ? 1 : 0) << '\n'
      << "fps=" << status.fps << '\n'
      << "vps=" << status.vps << '\n'
      << "speed=" << status.speed << '\n'
      << "frame_count=" << status.frame_count << '\n'
      << "present_count=" << status.present_count << '\n'
      << "title=" << status.title << '\n'
      << "game_id=" << status.game_id << '\n'
      << "game_name=" << status.game_name << '\n'
      << "navigation_mode=0\n"
      << "navigation_valid=0\n"
      << "navigation_room_id=0\n"
      << "navigation_player_x=0\n"
      << "navigation_player_z=0\n"
      << "navigation_facing=0\n"
      << "navigation_collision_valid=0\n"
      << "navigation_collision_base=0\n"
      << "navigation_collision_segments=0\n"
      << "navigation_npc_count=0\n"
      << "navigation_archive=\n"
      << "navigation_location=\n"
      << "processed_commands=" << status.processed_commands << '\n'
      << "last_command=" << status.last_command << '\n'
      << "last_error=" << status.last_error << '\n';
  return out.str();
}

void WriteAutomationStatusFile(const fs::path& automation_directory, const AutomationStatus& status)
{
  ReplaceFileInFolder(automation_directory, "status.tmp", "status.txt",
                      FormatAutomationStatus(status));
}

fs::path MakeScreenshotPath(const fs::path& path)
{
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A dot at the front marks a hidden name, not an extension, so ".shot" becomes ".shot.png". The
  // name ".." needs its own test because its last dot is at position 1. A trailing dot counts as
  // an extension, so "shot." stays as it is.
  const bool has_extension = dot != std::string::npos && dot != 0 && name != "..";
  if (has_extension)
    return path;
  fs::path result = path;
  result += ".png";
  return result;
}
} // namespace corvane
