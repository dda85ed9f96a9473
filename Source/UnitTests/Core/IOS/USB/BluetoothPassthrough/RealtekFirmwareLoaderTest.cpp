// The Realtek firmware loader: EPATCH files from a Python writer with its model of the patch,
// uploads and whole initialisations through a scripted controller, downloads from a Python HTTP
// server on loopback.

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"
#include "Core/IOS/USB/Bluetooth/RealtekFirmwareLoader.h"
#include "ScriptedController.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

namespace BTPassthroughTest
{
using IOS::HLE::RealtekFirmwareLoader;

namespace
{
// Checks the Realtek firmware loader from choosing a firmware name to sending the patch to a
// controller. A Python writer produces firmware, configuration and expected patch files, so
// BuildPatch is compared with a separate model instead of with itself. The upload tests turn such
// a patch into the exact commands and acknowledgements a scripted controller plays, then open an
// adapter or call the upload directly. The download tests add a local HTTP server whose address
// goes into the settings, and judge the outcome by the alerts and by the files left in the
// firmware folder.
const std::string kScripts = VELMORA_TEST_SOURCE_DIR "/Core/IOS/USB/BluetoothPassthrough/";

// A read failure is an EXPECT because gtest's ASSERT macros only work in functions returning void.
// The test is marked failed but carries on with whatever was read.
Bytes ReadAll(const std::string& path)
{
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(path, text)) << path;
  return Bytes(text.begin(), text.end());
}

// The EPATCH files of the Python writer, in a folder of their own.
struct EpatchFiles
{
  EpatchFiles()
  {
    // The writer has finished when this returns, so the files can be read as soon as the object
    // exists. A constructor cannot use ASSERT, so a failed run only records its output here.
    const auto result =
        TestPeer::RunProgram({"/usr/bin/python3", kScripts + "epatch_writer.py", folder.File("")});
    EXPECT_EQ(result.status, 0) << result.out;
  }
  std::string Path(const std::string& name) const { return folder.File(name); }
  TestPeer::ScratchDir folder;
};

RealtekFirmwareLoader::LocalVersion Version(u8 hci_version, u16 revision, u16 subversion)
{
  RealtekFirmwareLoader::LocalVersion version;
  version.hci_version = hci_version;
  version.hci_revision = revision;
  version.lmp_subversion = subversion;
  return version;
}

// The upload of `data` as the controller receives it, each piece acknowledged.
std::string UploadLines(const Bytes& data)
{
  std::string lines;
  u8 index = 0;
  // Each command carries at most 252 data bytes, and its length byte also counts the index: 252 +
  // 1 = 253 still fits in one byte. 505 bytes give pieces of 252, 252 and 1. Empty data gives no
  // lines at all.
  for (std::size_t at = 0; at < data.size(); at += 252)
  {
    const std::size_t size = std::min<std::size_t>(252, data.size() - at);
    // The last piece is marked with bit 7 of its index, so the third piece of three carries 0x82.
    // Exactly 252 bytes make one piece that is both first and last, with index 0x80.
    const bool last = at + size == data.size();
    Bytes piece{0x20, 0xFC, static_cast<u8>(size + 1),
                static_cast<u8>(last ? (index | 0x80) : index)};
    piece.insert(piece.end(), data.begin() + at, data.begin() + at + size);
    // The acknowledgement repeats the index byte as it was sent, including the mark on the last
    // piece.
    lines += CommandLine(piece) + EventLine(CommandComplete(0xFC20, {0x00, piece[3]}));
    // Bit 7 is reserved for the last piece, so the counter must stay below 0x80. It goes from 0x7F
    // to 1, and 0 is used only for the first piece.
    index = index + 1 == 0x80 ? 1 : index + 1;
  }
  return lines;
}

// An 8761BU answering Read Local Version and Read ROM Version.
const Bytes kLocalVersion8761BU{0x00, 0x0A, 0x0B, 0x00, 0x0A, 0x5D, 0x00, 0x61, 0x87};
// The version answer is a status byte, HCI version 0x0A, revision 0x000B, LMP version 0x0A,
// manufacturer 0x005D and LMP subversion 0x8761, with the low byte first in each pair. The ROM
// version is asked second, so a script that stops after the first answer covers a loader that
// gives up before it.
std::string IdentifyLines(u8 rom_version)
{
  return CommandLine({0x01, 0x10, 0x00}) + EventLine(CommandComplete(0x1001, kLocalVersion8761BU)) +
         CommandLine({0x6D, 0xFC, 0x00}) + EventLine(CommandComplete(0xFC6D, {0x00, rom_version}));
}
} // namespace

TEST(RealtekFirmwareLoaderTest, ChipNamesAndKnownDevices)
{
  EXPECT_EQ(RealtekFirmwareLoader::GetFirmwareName(Version(0x0A, 0x000B, 0x8761)), "8761bu");
  EXPECT_EQ(RealtekFirmwareLoader::GetFirmwareName(Version(0x06, 0x000B, 0x1200)), "8723a");
  EXPECT_EQ(RealtekFirmwareLoader::GetFirmwareName(Version(0x0C, 0x0087, 0x8852)), "8852btu");
  // An unlisted combination needs no firmware.
  EXPECT_EQ(RealtekFirmwareLoader::GetFirmwareName(Version(0x0A, 0x000B, 0x8762)), "");
  EXPECT_EQ(RealtekFirmwareLoader::GetFirmwareName(Version(0x0B, 0x000B, 0x8761)), "");
  EXPECT_TRUE(RealtekFirmwareLoader::IsRealtekVendor(0x0BDA));
  EXPECT_FALSE(RealtekFirmwareLoader::IsRealtekVendor(0x0A12));
  // The first pair spells out its type so that the others can be plain braces. None of these has
  // the vendor 0x0BDA, so they are recognised by vendor and product together.
  for (const auto& [vid, pid] :
       {std::pair<u16, u16>{0x13D3, 0x3529}, {0x0CB5, 0xC547}, {0x2B89, 0x8761}})
    EXPECT_TRUE(RealtekFirmwareLoader::IsKnownRealtekDevice(vid, pid)) << vid << ":" << pid;
  // The two checks are independent: 0x0BDA passes as a Realtek vendor, yet this product is not in
  // the list of known devices.
  EXPECT_FALSE(RealtekFirmwareLoader::IsKnownRealtekDevice(0x0BDA, 0x0001));
}

// Every file of the writer gives the model's bytes, or nothing with the reason in the log.
TEST(RealtekFirmwareLoaderTest, PatchesAreAssembledAsTheModelSays)
{
  const EpatchFiles files;
  // Maps each file that must be refused to a part of its log message. The offset 4294967280 is
  // 2^32 - 16, so adding the 40 bytes in 32 bits would wrap round to 24; the bounds check has to
  // catch that.
  const std::map<std::string, std::string> refusals{
      {"chip_missing", "Patch not found"},
      {"version_2", "EPATCH v2 not implemented. Please report device to developers."},
      {"bad_signature", "Bad EPATCH signature"},
      {"bad_extension", "Bad extension section signature"},
      {"other_project", "Unexpected project_id: 8"},
      {"no_project", "Unexpected project_id: -1"},
      {"zero_length_instruction", "Found instruction with length 0"},
      {"past_the_file", "Bad EPATCH: patch at 4294967280 of 40 bytes runs past"},
      {"length_past_the_file", "Bad EPATCH: patch at 22 of 65535 bytes runs past"},
      {"patch_below_4", "Bad EPATCH: patch length 3 is below 4"},
      {"count_past_the_file", "Undersized firmware file"},
      {"undersized", "Undersized firmware file"},
  };
  std::ifstream cases(files.Path("cases.txt"));
  std::string name;
  int subversion = 0;
  int rom = 0;
  int count = 0;
  // std::hex stays set on the stream, so both numbers of every line are read as hexadecimal. The
  // loop ends at the first line that does not parse.
  while (cases >> name >> std::hex >> subversion >> rom)
  {
    ++count;
    const Bytes firmware = ReadAll(files.Path(name + ".bin"));
    const Bytes config = ReadAll(files.Path(name + ".config"));
    const Bytes expected = ReadAll(files.Path(name + ".expected"));
    // A new capture for each case keeps the messages of one file from satisfying the check of
    // another.
    LogCapture log({"IOS_WIIMOTE"});
    const Bytes patch = RealtekFirmwareLoader::BuildPatch(
        firmware, config, Version(0x0A, 0x000B, static_cast<u16>(subversion)),
        static_cast<u8>(rom));
    EXPECT_EQ(patch, expected) << name;
    const std::string text = log.Take();
    // An empty expected file means that the model refuses the input, and the reason must then be
    // in the table above.
    if (expected.empty())
    {
      ASSERT_EQ(refusals.count(name), 1u) << name;
      EXPECT_NE(text.find(refusals.at(name)), std::string::npos) << name << ": " << text;
    }
    else
    {
      EXPECT_EQ(refusals.count(name), 0u) << name;
    }
  }
  // If cases.txt were missing or cut short, the loop would run too few times and still pass; this
  // count prevents that.
  EXPECT_GE(count, 15);
}

class RealtekUploadTest : public AdapterFixture
{
protected:
  void TearDown() override
  {
    // The controller was built on the fixture's testbed, so it is destroyed before the base class
    // tears down.
    m_controller.reset();
    AdapterFixture::TearDown();
  }
  // The fixture owns the controller, and the reference is valid until the next call or a reset.
  // The device is plugged first because the controller attaches to its node.
  ScriptedController& Controller(u16 vid, const std::string& script)
  {
    PlugController(1, vid, 0xB00C, "");
    m_controller = std::make_unique<ScriptedController>(m_testbed, ControllerNode(1), script);
    return *m_controller;
  }
  // The piece index bytes the controller received.
  std::vector<u8> ReceivedIndexes() const
  {
    // The hex text has two characters per byte. The eight setup bytes fill positions 0 to 15, the
    // opcode 16 to 19, the length 20 and 21, and the index 22 and 23, hence the minimum of 24.
    // Other commands are left out of the list but must still be expected ones.
    std::vector<u8> indexes;
    for (const auto& transfer : m_controller->ReceivedTransfers())
    {
      EXPECT_TRUE(transfer.expected) << transfer.hex;
      // The setup packet, then the vendor command 0xFC20, its length and the index.
      if (transfer.hex.size() >= 24 && transfer.hex.substr(16, 4) == "20FC")
        indexes.push_back(static_cast<u8>(std::stoi(transfer.hex.substr(22, 2), nullptr, 16)));
    }
    return indexes;
  }
  std::unique_ptr<ScriptedController> m_controller;
};

TEST_F(RealtekUploadTest, UploadsGoOutInPiecesOf252)
{
  struct Case
  {
    std::size_t size;
    std::vector<u8> indexes;
  };
  std::vector<u8> long_indexes;
  // 131 pieces are sent: the first 128 use 0x00 to 0x7F, and the remaining three use 1, 2 and 3,
  // the last of them with bit 7 set as 0x83.
  for (int i = 0; i < 128; ++i)
    long_indexes.push_back(static_cast<u8>(i));
  // After 0x7F the index starts again at 1, never 0x80 or 0.
  long_indexes.insert(long_indexes.end(), {0x01, 0x02, 0x83});
  for (const Case& c :
       {Case{505, {0x00, 0x01, 0x82}}, Case{252, {0x80}}, Case{131 * 252, long_indexes}})
  {
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<u8>(i * 31);
    // A device outside the Realtek lists, so that only the upload talks to it.
    Controller(0x0A12, UploadLines(data));
    {
      LibUSBBluetoothAdapter adapter;
      ASSERT_TRUE(adapter.IsOpen());
      EXPECT_TRUE(RealtekFirmwareLoader::UploadFirmware(adapter, data));
    }
    EXPECT_EQ(ReceivedIndexes(), c.indexes) << c.size;
    // The next case plugs a device into the same port, so the controller goes first and then its
    // device.
    m_controller.reset();
    Unplug(ControllerPath(1).c_str());
  }
}

TEST_F(RealtekUploadTest, AFailedPieceStopsTheUpload)
{
  // 600 bytes make pieces of 252, 252 and 96, with the indexes 0x00, 0x01 and 0x82.
  Bytes data(600, 0x5A);
  std::string script = UploadLines(data);
  // The second piece's acknowledgement carries an error status.
  const std::string good = EventLine(CommandComplete(0xFC20, {0x00, 0x01}));
  script.replace(script.find(good), good.size(), EventLine(CommandComplete(0xFC20, {0x12, 0x01})));
  Controller(0x0A12, script);
  LibUSBBluetoothAdapter adapter;
  LogCapture log({"IOS_WIIMOTE"});
  EXPECT_FALSE(RealtekFirmwareLoader::UploadFirmware(adapter, data));
  EXPECT_FALSE(RealtekFirmwareLoader::UploadFirmware(adapter, {}));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Bad load firmware status: 0x12"), std::string::npos);
  EXPECT_NE(text.find("Firmware data is empty"), std::string::npos);
  // Only the first two pieces went out: the third was not sent after the error, and the empty
  // upload sent nothing.
  EXPECT_EQ(m_controller->ReceivedTransfers().size(), 2u);
}

// A Realtek adapter is identified, patched and used when it opens.
TEST_F(RealtekUploadTest, ARealtekAdapterIsPatchedWhenItOpens)
{
  const EpatchFiles files;
  const std::string folder = RealtekFirmwareLoader::GetFirmwareFolder();
  ASSERT_TRUE(File::CreateFullPath(folder));
  // The file names are made from the chip name 8761bu, which the loader derives from the version
  // answer in IdentifyLines.
  ASSERT_TRUE(File::Copy(files.Path("two_chips.bin"), folder + "rtl8761bu_fw.bin"));
  ASSERT_TRUE(File::Copy(files.Path("two_chips.config"), folder + "rtl8761bu_config.bin"));
  Controller(0x0BDA, IdentifyLines(1) + UploadLines(ReadAll(files.Path("two_chips.expected"))));
  AlertRecorder alerts;
  {
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen());
  }
  EXPECT_TRUE(m_controller->AllReceived());
  // Two pieces, the second marked as last. The identifying commands have other opcodes and do not
  // appear here.
  EXPECT_EQ(ReceivedIndexes(), (std::vector<u8>{0x00, 0x81}));
  EXPECT_TRUE(alerts.texts().empty());
}

TEST_F(RealtekUploadTest, AChipThatNeedsNoFirmwareIsLeftAlone)
{
  // The last two bytes give the subversion 0x8762, for which GetFirmwareName returns an empty
  // name.
  Controller(0x0BDA, CommandLine({0x01, 0x10, 0x00}) +
                         EventLine(CommandComplete(
                             0x1001, {0x00, 0x0A, 0x0B, 0x00, 0x0A, 0x5D, 0x00, 0x62, 0x87})));
  AlertRecorder alerts;
  LogCapture log({"IOS_WIIMOTE"});
  {
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen());
  }
  EXPECT_TRUE(log.Contains("Assuming no firmware load is needed"));
  EXPECT_TRUE(alerts.texts().empty());
  // Read Local Version is the only command sent; neither the ROM version nor an upload follows.
  EXPECT_EQ(m_controller->ReceivedTransfers().size(), 1u);
}

// Downloads from a server on loopback: the setting's address, with the redirects it takes.
class RealtekDownloadTest : public RealtekUploadTest
{
protected:
  void SetUp() override
  {
    RealtekUploadTest::SetUp();
    // The port is known only once the server runs, so the server reports it through this file and
    // the test waits for the file to appear.
    const std::string port_file = m_server_files.File("port");
    m_server = std::make_unique<TestPeer::BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/python3", kScripts + "firmware_server.py", m_server_files.File(""), port_file});
    ASSERT_TRUE(WaitFor([&] { return File::Exists(port_file); }, std::chrono::seconds(10)));
    std::string port;
    ASSERT_TRUE(File::ReadFileToString(port_file, port));
    m_base = "http://127.0.0.1:" + port;
  }
  void TearDown() override
  {
    // The address is cleared so that the setting does not stay behind pointing at a server that is
    // about to stop.
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, std::string());
    m_server.reset();
    RealtekUploadTest::TearDown();
  }
  void Serve(const std::string& name, const Bytes& bytes)
  {
    // A failing ASSERT leaves only this helper; the test is marked failed but goes on.
    ASSERT_TRUE(File::WriteStringToFile(m_server_files.File(name),
                                        std::string(bytes.begin(), bytes.end())));
  }
  std::string FirmwarePath() const
  {
    return RealtekFirmwareLoader::GetFirmwareFolder() + "rtl8761bu_fw.bin";
  }

  EpatchFiles m_files;
  TestPeer::ScratchDir m_server_files;
  std::unique_ptr<TestPeer::BackgroundProgram> m_server;
  std::string m_base;
};

TEST_F(RealtekDownloadTest, AMissingFileIsFetchedAfterAYesAndUsed)
{
  Serve("rtl8761bu_fw.bin", ReadAll(m_files.Path("one_chip.bin")));
  Serve("rtl8761bu_config.bin", ReadAll(m_files.Path("one_chip.config")));
  // One redirect is followed.
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, m_base + "/once/");
  Controller(0x0BDA, IdentifyLines(0) + UploadLines(ReadAll(m_files.Path("one_chip.expected"))));
  AlertRecorder alerts;
  alerts.AnswerQuestions(true);
  {
    LibUSBBluetoothAdapter adapter;
  }
  // The question is recorded like an alert, so a single text means that the download and the
  // patching raised none.
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Bluetooth passthrough requires missing firmware: rtl8761bu"));
  EXPECT_TRUE(alerts.Saw(m_base + "/once/"));
  EXPECT_EQ(ReadAll(FirmwarePath()), ReadAll(m_files.Path("one_chip.bin")));
  EXPECT_FALSE(File::Exists(FirmwarePath() + ".part"));
  EXPECT_TRUE(m_controller->AllReceived());
}

TEST_F(RealtekDownloadTest, AnswerNoStillTriesTheFileAndSaysItCannotBeRead)
{
  Serve("rtl8761bu_fw.bin", ReadAll(m_files.Path("one_chip.bin")));
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, m_base + "/files/");
  Controller(0x0BDA, CommandLine({0x01, 0x10, 0x00}) +
                         EventLine(CommandComplete(0x1001, kLocalVersion8761BU)));
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  {
    LibUSBBluetoothAdapter adapter;
    EXPECT_TRUE(adapter.IsOpen());
  }
  EXPECT_FALSE(File::Exists(FirmwarePath()));
  // The three are the question, the failed read and the failed initialisation. The adapter stays
  // open all the same.
  ASSERT_EQ(alerts.texts().size(), 3u);
  EXPECT_TRUE(alerts.Saw("Bluetooth passthrough failed to read firmware file from:\n" +
                         FirmwarePath() + "\n\n"));
  EXPECT_TRUE(alerts.Saw("Failed to initialize Realtek Bluetooth device.\n\nBluetooth "
                         "passthrough will probably not work."));
}

TEST_F(RealtekDownloadTest, FailedDownloadsAlertAndLeaveNoFile)
{
  struct Case
  {
    std::string path;
    std::string alert;
  };
  Serve("rtl8761bu_fw.bin", ReadAll(m_files.Path("one_chip.bin")));
  // One redirect is followed, so the second one is reported as the error 302. Both cases must
  // leave no firmware file.
  for (const Case& c :
       {Case{"/twice/", "HTTP GET " + m_base + "/twice/rtl8761bu_fw.bin\n\nError: 302"},
        Case{"/missing/", "HTTP GET " + m_base + "/missing/rtl8761bu_fw.bin\n\nError: 404"}})
  {
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, m_base + c.path);
    AlertRecorder alerts;
    alerts.AnswerQuestions(true);
    RealtekFirmwareLoader::DownloadFirmware("rtl8761bu_fw.bin", "rtl8761bu_config.bin");
    EXPECT_TRUE(alerts.Saw(c.alert)) << (alerts.texts().empty() ? "" : alerts.texts()[0]);
    EXPECT_FALSE(File::Exists(FirmwarePath()));
  }
  // The firmware comes, the configuration is missing: that may be normal.
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, m_base + "/files/");
  AlertRecorder alerts;
  RealtekFirmwareLoader::DownloadFirmware("rtl8761bu_fw.bin", "rtl8761bu_config.bin");
  EXPECT_TRUE(alerts.Saw("File rtl8761bu_config.bin was not found on the server.\n\nThis might "
                         "be normal.\n\nNot all devices expect this file."));
  // The firmware file is kept even though the configuration could not be fetched.
  EXPECT_TRUE(File::Exists(FirmwarePath()));
}

TEST_F(RealtekDownloadTest, OnlyHttpsOrLoopbackAddressesAreOffered)
{
  // Both scheme and host count: the first address has an accepted scheme only for loopback, the
  // second is loopback with the wrong scheme, and the third is a local file.
  for (const char* url : {"http://example.com/rtl_bt/", "ftp://127.0.0.1/", "file:///tmp/"})
  {
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, std::string(url));
    EXPECT_FALSE(RealtekFirmwareLoader::GetDownloadBaseURL().has_value()) << url;
  }
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL,
                     std::string("https://firmware.example/rtl_bt/"));
  // The returned optional is compared directly with the text, so an absent address would fail here
  // as well.
  EXPECT_EQ(RealtekFirmwareLoader::GetDownloadBaseURL(), "https://firmware.example/rtl_bt/");
  // Without an address no question is asked: the alert says where the files belong.
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, std::string());
  Controller(0x0BDA, CommandLine({0x01, 0x10, 0x00}) +
                         EventLine(CommandComplete(0x1001, kLocalVersion8761BU)));
  AlertRecorder alerts;
  // The answer is set to yes so that a question, if one were asked, would not be what stops the
  // download; its text must not show up at all.
  alerts.AnswerQuestions(true);
  {
    LibUSBBluetoothAdapter adapter;
  }
  EXPECT_FALSE(alerts.Saw("requires missing firmware"));
  EXPECT_TRUE(alerts.Saw("put rtl8761bu_fw.bin"));
}
} // namespace BTPassthroughTest
