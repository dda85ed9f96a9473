/*
 * Follows images written by ImageMagick through the asset library and the resource manager to a
 * TextureResource. GetTextureResource both finds a resource and moves it on, so the tests call it
 * once to ask for the load and again to receive the data. The library, manager and scratch
 * directory belong to the fixture and are new for each test, and asset number 0 is the first asset
 * a test asked for.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Assets/CustomTextureData.h"
#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"
#include "VideoCommon/Resources/CustomResourceManager.h"
#include "VideoCommon/Resources/TextureResource.h"

namespace
{
class TextureResourceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!TestPeer::ProgramOnPath("convert"))
      GTEST_SKIP() << "ImageMagick is not installed";
  }

  // Registers `id` with a texture that ImageMagick writes from `arguments`.
  void AddTexture(const std::string& id, const std::string& arguments, const std::string& name)
  {
    const std::string path = m_dir.File(name);
    // Standard error joins the captured output, so a failed assertion shows convert's own message;
    // it also returns before the id is registered.
    const TestPeer::PeerResult result = TestPeer::RunCommand(
        fmt::format("convert {} {} 2>&1", arguments, TestPeer::ShellQuote(path)));
    ASSERT_EQ(result.status, 0) << result.out;
    m_library->SetAssetFiles(id, {{"texture", path}});
  }

  // Members are destroyed in reverse order, so the manager goes before the directory that holds
  // its files.
  TestPeer::ScratchDir m_dir;
  std::shared_ptr<VideoCommon::DirectFilesystemAssetLibrary> m_library =
      std::make_shared<VideoCommon::DirectFilesystemAssetLibrary>();
  VideoCommon::CustomResourceManager m_manager;
};
} // namespace

TEST_F(TextureResourceTest, DataArrivesOnTheNextPassAndOneAssetServesAnId)
{
  AddTexture("png", "-size 8x4 xc:blue", "a.png");
  AddTexture("dds", "-size 16x8 xc:red -define dds:compression=dxt1", "b.dds");

  VideoCommon::TextureResource* png = m_manager.GetTextureResource("png", m_library);
  // The first pass only asked for the load.
  EXPECT_EQ(png->GetData(), nullptr);
  EXPECT_EQ(m_manager.GetTextureResource("png", m_library), png);
  const std::shared_ptr<VideoCommon::CustomTextureData> data = png->GetData();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->m_slices.size(), 1u);
  ASSERT_EQ(data->m_slices[0].m_levels.size(), 1u);
  EXPECT_EQ(data->m_slices[0].m_levels[0].width, 8u);

  VideoCommon::TextureResource* dds = m_manager.GetTextureResource("dds", m_library);
  m_manager.GetTextureResource("dds", m_library);
  ASSERT_NE(dds->GetData(), nullptr);
  // 16x8 halves to 8x4, 4x2, 2x1 and 1x1, which makes five levels.
  EXPECT_EQ(dds->GetData()->m_slices[0].m_levels.size(), 5u);
  EXPECT_EQ(m_manager.GetAssetCache().GetAssetCount(), 2u);

  // A second resource of an id shares the asset and only joins its dependents.
  VideoCommon::Resource::ResourceContext context{"png", m_library, &m_manager.GetAssetCache()};
  // Built outside the manager, so the test must call Process itself; one call is enough because
  // the asset is already loaded.
  VideoCommon::TextureResource other(context);
  EXPECT_EQ(m_manager.GetAssetCache().GetAssetCount(), 2u);
  EXPECT_EQ(m_manager.GetAssetCache().GetDependents(0).size(), 2u);
  other.Process();
  EXPECT_EQ(other.GetData(), data);
}

TEST_F(TextureResourceTest, CollectedDataOutlivesTheAssetsUnload)
{
  AddTexture("png", "-size 8x4 xc:blue", "a.png");
  VideoCommon::TextureResource* resource = m_manager.GetTextureResource("png", m_library);
  m_manager.GetTextureResource("png", m_library);
  const std::shared_ptr<VideoCommon::CustomTextureData> data = resource->GetData();
  const auto time = resource->GetLoadTime();
  ASSERT_NE(data, nullptr);

  // The resource holds the data and load time it collected, so both must stay the same after the
  // cache drops the asset.
  m_manager.GetAssetCache().UnloadAsset(0);
  EXPECT_EQ(resource->GetData(), data);
  EXPECT_EQ(resource->GetLoadTime(), time);
}

TEST_F(TextureResourceTest, AnUnreadableFileIsReadOnceUntilItChanges)
{
  AddTexture("broken", "-size 8x4 xc:blue", "c.png");
  {
    // Mode r+b overwrites without truncating: the eight characters replace the eight-byte PNG
    // signature and leave the rest of the file as it was.
    std::FILE* f = std::fopen(m_dir.File("c.png").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage!", f);
    std::fclose(f);
  }
  m_library->Watch(m_dir.Path().string());
  LogCapture log({"Video"});
  VideoCommon::TextureResource* resource = m_manager.GetTextureResource("broken", m_library);
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(m_manager.GetTextureResource("broken", m_library)->GetData(), nullptr);
  EXPECT_EQ(resource->GetState(), VideoCommon::Resource::State::Processing);
  // Four requests have been made by now, but one message shows that the file was tried once. The
  // failure leaves the resource in Processing, from where it can still complete.
  EXPECT_EQ(log.Count("could not load its texture"), 1u);
  EXPECT_EQ(m_manager.GetTextureResource("missing", m_library)->GetData(), nullptr);

  // Mended, the file is read again once the watcher has seen the change.
  AddTexture("broken", "-size 8x4 xc:blue", "c.png");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!resource->GetData() && std::chrono::steady_clock::now() < deadline)
  {
    // The loop must keep asking, since this call is what moves the resource on; the deadline only
    // bounds a change that never arrives.
    m_manager.GetTextureResource("broken", m_library);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(resource->GetData(), nullptr);
  EXPECT_EQ(resource->GetData()->m_slices[0].m_levels[0].width, 8u);
  EXPECT_EQ(resource->GetState(), VideoCommon::Resource::State::Complete);
}
