#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Common/FileSystem/FileSearch.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// root/ A.PNG b.png c.png.bak notes.txt sub/file.png sub/deep/x.Png
class FileSearchTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_root = m_dir.Path().string();
    std::filesystem::create_directories(m_dir.Path() / "sub" / "deep");
    for (const char* name :
         {"A.PNG", "b.png", "c.png.bak", "notes.txt", "sub/file.png", "sub/deep/x.Png"})
      std::ofstream(m_dir.Path() / name) << "x";
  }

  std::string P(const std::string& rel) const { return m_root + "/" + rel; }

  TestPeer::ScratchDir m_dir;
  std::string m_root;
};
} // namespace

TEST_F(FileSearchTest, EndingsMatchWithoutCase)
{
  EXPECT_EQ(Common::DoFileSearch({m_root}, {".png"}, false),
            (std::vector<std::string>{P("A.PNG"), P("b.png")}));
  EXPECT_EQ(
      Common::DoFileSearch({m_root}, {".png"}, true),
      (std::vector<std::string>{P("A.PNG"), P("b.png"), P("sub/deep/x.Png"), P("sub/file.png")}));
  // An ending is any suffix of the path, not only an extension.
  EXPECT_EQ(Common::DoFileSearch({m_root}, {"tes.txt", ".BAK"}, false),
            (std::vector<std::string>{P("c.png.bak"), P("notes.txt")}));
}

TEST_F(FileSearchTest, NoEndingsTakesFoldersToo)
{
  EXPECT_EQ(
      Common::DoFileSearch({m_root}, {}, false),
      (std::vector<std::string>{P("A.PNG"), P("b.png"), P("c.png.bak"), P("notes.txt"), P("sub")}));
  const auto all = Common::DoFileSearch({m_root}, {}, true);
  EXPECT_EQ(all.size(), 8u);
  EXPECT_TRUE(std::find(all.begin(), all.end(), P("sub/deep")) != all.end());
}

TEST_F(FileSearchTest, RepeatedAndMissingDirectories)
{
  // A folder given twice (once with a trailing separator) lists each file once; a missing
  // folder adds nothing and does not stop the others.
  const auto found =
      Common::DoFileSearch({m_root + "/sub", P("missing"), m_root + "/sub/"}, {".png"}, false);
  EXPECT_EQ(found, (std::vector<std::string>{P("sub/file.png")}));
  EXPECT_TRUE(Common::DoFileSearch({P("missing")}, {}, true).empty());
}
