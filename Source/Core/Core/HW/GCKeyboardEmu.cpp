/*
 * Turns host key bindings into the six 16-bit key words of a KeyboardStatus. One table,
 * kKeyGroups, drives it: the constructor creates a control for each entry, LoadDefaults binds
 * them, and GetInput turns a control's position back into a bit. Moving an entry therefore changes
 * the bit it reports, and a group can hold at most 16 keys.
 */
#include "Core/HW/GCKeyboardEmu.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "Core/HW/GCKeyboard.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/KeyboardStatus.h"

namespace
{
struct Key
{
  const char* name;
  // The binding of the keyboard-and-mouse device's key; digits in back-quotes.
  const char* expression;
};

// Bit 0x0001 of each word first.
const std::array<std::vector<Key>, 6> kKeyGroups{{
    {{"HOME", "HOME"},
     {"END", "END"},
     {"PGUP", "PRIOR"},
     {"PGDN", "NEXT"},
     {"SCR LK", "SCROLL"},
     {"A", "A"},
     {"B", "B"},
     {"C", "C"},
     {"D", "D"},
     {"E", "E"},
     {"F", "F"},
     {"G", "G"},
     {"H", "H"},
     {"I", "I"},
     {"J", "J"},
     {"K", "K"}},
    {{"L", "L"},
     {"M", "M"},
     {"N", "N"},
     {"O", "O"},
     {"P", "P"},
     {"Q", "Q"},
     {"R", "R"},
     {"S", "S"},
     {"T", "T"},
     {"U", "U"},
     {"V", "V"},
     {"W", "W"},
     {"X", "X"},
     {"Y", "Y"},
     {"Z", "Z"},
     {"1", "`1`"}},
    {{"2", "`2`"},
     {"3", "`3`"},
     {"4", "`4`"},
     {"5", "`5`"},
     {"6", "`6`"},
     {"7", "`7`"},
     {"8", "`8`"},
     {"9", "`9`"},
     {"0", "`0`"},
     {"-", "MINUS"},
     {"`", "GRAVE"},
     {"PRT SC", "SYSRQ"},
     {"'", "APOSTROPHE"},
     {"[", "LBRACKET"},
     {"EQUALS", "EQUALS"},
     {"*", "MULTIPLY"}},
    {{"]", "RBRACKET"},
     {",", "COMMA"},
     {".", "PERIOD"},
     {"/", "SLASH"},
     {"\\", "BACKSLASH"},
     {"F1", "F1"},
     {"F2", "F2"},
     {"F3", "F3"},
     {"F4", "F4"},
     {"F5", "F5"},
     {"F6", "F6"},
     {"F7", "F7"},
     {"F8", "F8"},
     {"F9", "F9"},
     {"F10", "F10"},
     {"F11", "F11"}},
    {{"F12", "F12"},
     {"ESC", "ESCAPE"},
     {"INSERT", "INSERT"},
     {"DELETE", "DELETE"},
     {";", "SEMICOLON"},
     {"BACKSPACE", "BACK"},
     {"TAB", "TAB"},
     {"CAPS LOCK", "CAPITAL"},
     {"L SHIFT", "LSHIFT"},
     {"R SHIFT", "RSHIFT"},
     {"L CTRL", "LCONTROL"},
     {"R ALT", "RMENU"},
     {"L WIN", "LWIN"},
     {"SPACE", "SPACE"},
     {"R WIN", "RWIN"},
     {"MENU", "MENU"}},
    {{"LEFT", "LEFT"}, {"DOWN", "DOWN"}, {"UP", "UP"}, {"RIGHT", "RIGHT"}, {"ENTER", "RETURN"}},
}};
} // namespace

GCKeyboard::GCKeyboard(unsigned int index) : m_index(index)
{
  for (std::size_t g = 0; g < kKeyGroups.size(); ++g)
  {
    auto group = std::make_unique<ControllerEmu::Buttons>("Keys");
    for (const Key& key : kKeyGroups[g])
      group->AddInput(ControllerEmu::DoNotTranslate, key.name);
    // Kept for GetInput and LoadDefaults; groups owns the object after the move.
    m_keys[g] = group.get();
    groups.emplace_back(std::move(group));
  }
}

std::string GCKeyboard::GetName() const
{
  // A single character is appended: index 0 gives "GCKeyboard1", and the result is a digit only up
  // to index 8.
  return "GCKeyboard" + std::string(1, static_cast<char>('1' + m_index));
}

InputConfig* GCKeyboard::GetConfig() const
{
  return Keyboard::GetConfig();
}

KeyboardStatus GCKeyboard::GetInput() const
{
  const auto lock = GetStateLock();
  // The loop below only sets bits, so the words have to start at zero.
  KeyboardStatus status;
  // Listed in group order, since words[g] receives the keys of m_keys[g].
  u16* const words[] = {&status.key0x, &status.key1x, &status.key2x,
                        &status.key3x, &status.key4x, &status.key5x};
  for (std::size_t g = 0; g < m_keys.size(); ++g)
  {
    const auto& controls = m_keys[g]->controls;
    // Control i sets bit i: the "1" key is the last of the second group, so i = 15 and key1x gains
    // 0x8000. Rounding puts the threshold at half: a state of 0.5 counts as pressed, 0.4 does not.
    for (std::size_t i = 0; i < controls.size(); ++i)
    {
      // The keyboard answers to its keys only, never to an override.
      if (std::lround(controls[i]->control_ref->State()) >= 1)
        *words[g] |= static_cast<u16>(1u << i);
    }
  }
  return status;
}

void GCKeyboard::LoadDefaults()
{
  const auto lock = GetStateLock();
  // Runs before the loop so that the table's bindings are the ones that remain.
  EmulatedController::LoadDefaults();
  for (std::size_t g = 0; g < m_keys.size(); ++g)
  {
    for (std::size_t i = 0; i < kKeyGroups[g].size(); ++i)
      m_keys[g]->SetControlExpression(i, kKeyGroups[g][i].expression);
  }
}
