/*
 * Compares a setting's location and default with expected values through non-fatal expectations,
 * so that one call can report several mismatches.
 */
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "Common/Config/ConfigInfo.h"

// Checks one setting definition against the location and default of its file format.
template <typename T>
void ExpectLocation(const Config::Info<T>& info, Config::System system, const std::string& section,
                    const std::string& key)
{
  const Config::Location& location = info.GetLocation();
  // The message adds section and key because the compared system values alone do not tell which
  // setting failed.
  EXPECT_EQ(location.system, system) << section << "/" << key;
  EXPECT_EQ(location.section, section) << key;
  EXPECT_EQ(location.key, key) << section;
}

template <typename T>
void ExpectDefinition(const Config::Info<T>& info, Config::System system,
                      const std::string& section, const std::string& key, const T& value)
{
  ExpectLocation(info, system, section, key);
  EXPECT_EQ(info.GetDefaultValue(), value) << section << "/" << key;
}
