/*
 * Default-constructs the runner's option records and compares their fields with literal values, so
 * that a changed default fails here. The two records are independent, and nothing is parsed or
 * loaded.
 */
#include <gtest/gtest.h>

#include "runner/RuntimeOptions.h"

namespace
{
TEST(RuntimeOptionsTest, NewRecordsHoldTheirDefaults)
{
  const corvane::RuntimeOptions options;
  EXPECT_EQ(options.msaa, 1u);
  EXPECT_TRUE(options.efb_access);
  EXPECT_EQ(options.emulation_speed, 1.0f);
  EXPECT_EQ(options.volume, 100u);
  EXPECT_TRUE(options.show_fps_in_title);
  // These flags share one check, so a failure shows the value but not which option held it.
  for (const bool flag :
       {options.ssaa, options.vsync, options.widescreen_hack, options.mute,
        options.background_input, options.headless, options.fullscreen, options.allow_interpreter})
  {
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(options.anisotropy, 0u);
  EXPECT_EQ(options.aspect, 0u);
  EXPECT_FALSE(options.internal_resolution);
  EXPECT_FALSE(options.title);
  EXPECT_FALSE(options.load_state);
  // With kind 0 the path is empty and the record null, so a new record names no module.
  EXPECT_EQ(options.module_source.kind, 0u);
  EXPECT_TRUE(options.module_source.library_path.empty());
  EXPECT_EQ(options.module_source.record, nullptr);
  EXPECT_TRUE(options.mod_directories.empty());
  EXPECT_TRUE(options.automation_directory.empty());

  const corvane::frontend::NetplaySessionOptions netplay;
  EXPECT_EQ(netplay.mode, 1u);
  EXPECT_EQ(netplay.host, "127.0.0.1");
  EXPECT_EQ(netplay.port, 2626);
  EXPECT_EQ(netplay.nickname, "Player");
  EXPECT_EQ(netplay.buffer, "auto");
  EXPECT_TRUE(netplay.controllers.empty());
}
} // namespace
