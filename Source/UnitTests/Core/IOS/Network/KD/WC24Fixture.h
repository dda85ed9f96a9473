/*
 * Runs each test against a NAND folder on the host that both the code under test and an outside
 * Python script can reach. Make has the script write a file below m_root, the tested code opens
 * the same file through m_fs, and Check runs the script again on the result and parses what it
 * prints. The settings layers are global to the process, so SetUp replaces them and TearDown
 * clears them.
 */
#pragma once

// A NAND in a scratch folder, the WiiConnect24 hosts set in a settings layer, and the reference
// checker (wc24_files.py) that makes fixtures and checks the files the code writes.

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/FS/FileSystem.h"
#include "TestSupport/MemoryLayerLoader.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

class WC24Fixture : public ::testing::Test
{
public:
  static constexpr const char* kConfig = "/shared2/wc24/nwc24msg.cfg";
  static constexpr const char* kBackup = "/shared2/wc24/nwc24msg.cbk";
  static constexpr const char* kFriends = "/shared2/wc24/nwc24fl.bin";
  static constexpr const char* kSend = "/shared2/wc24/mbox/wc24send.ctl";
  static constexpr const char* kDl = "/shared2/wc24/nwc24dl.bin";

  struct Checked
  {
    bool ok = false;
    std::map<std::string, std::string> fields;
  };

  static std::string Tool()
  {
    return std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/IOS/Network/KD/wc24_files.py";
  }

  std::string Host(const std::string& nand_path) const { return m_root + nand_path; }
  bool HostExists(const std::string& nand_path) const { return File::Exists(Host(nand_path)); }
  // The result of the read is dropped, so a caller that must tell a missing file from an empty one
  // asks HostExists too.
  std::string HostBytes(const std::string& nand_path) const
  {
    std::string bytes;
    File::ReadFileToString(Host(nand_path), bytes);
    return bytes;
  }

  // Writes the checker's fixture of that kind and case as the NAND file.
  void Make(const std::string& kind, const std::string& fixture, const std::string& nand_path)
  {
    File::CreateFullPath(Host(nand_path));
    bool ok = false;
    // Only the paths are quoted; kind and fixture reach the shell as they are and must be plain
    // words.
    TestPeer::Run("python3 " + TestPeer::ShellQuote(Tool()) + " make " + kind + " " + fixture +
                      " " + TestPeer::ShellQuote(Host(nand_path)),
                  &ok);
    ASSERT_TRUE(ok) << kind << " " << fixture;
  }

  // The checker's verdict on the NAND file and the fields it read.
  Checked Check(const std::string& kind, const std::string& nand_path) const
  {
    Checked checked;
    // The echoed exit status comes last, in the same key=value form, so it overrides any "status"
    // field the script prints.
    for (const std::string& line :
         TestPeer::RunLines("python3 " + TestPeer::ShellQuote(Tool()) + " check " + kind + " " +
                            TestPeer::ShellQuote(Host(nand_path)) + "; echo status=$?"))
    {
      // Splits at the first '=' only: "a=b=c" gives key "a" and value "b=c". Lines without one are
      // dropped.
      const size_t equals = line.find('=');
      if (equals != std::string::npos)
        checked.fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // With no status line, the lookup adds an empty entry, which counts as a failure.
    checked.ok = checked.fields["status"] == "0";
    return checked;
  }

protected:
  void SetUp() override
  {
    auto store = std::make_shared<MemoryLayerLoader::Store>();
    store->values[{Config::System::Orvex, "WiiConnect24", "AccountHost"}] = "account.example";
    store->values[{Config::System::Orvex, "WiiConnect24", "CheckHost"}] = "check.example";
    store->values[{Config::System::Orvex, "WiiConnect24", "MailHost"}] = "mail.example";
    Config::ClearLayers();
    Config::Init();
    Config::AddLayer(std::make_unique<MemoryLayerLoader>(Config::LayerType::Base, store));
  }
  void TearDown() override { Config::ClearLayers(); }

  // The order matters: m_root is built from m_folder and m_fs from m_root.
  TempFolder m_folder;
  std::string m_root = m_folder / "nand";
  std::shared_ptr<IOS::HLE::FS::FileSystem> m_fs = IOS::HLE::FS::MakeFileSystem(m_root);
};
