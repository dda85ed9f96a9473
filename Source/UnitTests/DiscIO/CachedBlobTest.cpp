/*
 * Exercises the reader that copies a disc into memory on a worker thread while other threads read
 * from it. WaitUntilCached lets a test hold until the worker has got far enough, and
 * DiscLogCapture collects the messages that tell how the copy ended. SlowReader wraps a real
 * reader to stretch the copy out and count its reads, so that a stop halfway can be seen. The
 * remaining tests cover wrapping a reader twice, leaving out scrubbed clusters, and the setting
 * that turns the cache on for discs.
 */
#include "DiscIO/Blob/CachedBlob.h"

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/MemoryLayerLoader.h"

using namespace DiscTest;

namespace
{
// Spins until the worker's progress reaches the offset, yielding so that the worker gets processor
// time. There is no timeout, so the offset must be one the copy will reach, at most the data size.
void WaitUntilCached(const DiscIO::CachedBlobReader& reader, u64 offset)
{
  while (reader.GetCachedOffset() < offset)
    std::this_thread::yield();
}

// Passes reads to a real reader, one millisecond each, and counts them in a shared counter.
class SlowReader final : public DiscIO::BlobReader
{
public:
  SlowReader(std::unique_ptr<DiscIO::BlobReader> inner, std::shared_ptr<std::atomic<int>> reads)
      : m_inner(std::move(inner)), m_reads(std::move(reads))
  {
  }
  DiscIO::BlobType GetBlobType() const override { return m_inner->GetBlobType(); }
  std::unique_ptr<DiscIO::BlobReader> CopyReader() const override
  {
    // The copy gets an inner reader of its own but shares the counter, so reads made through
    // either one add to the same total.
    return std::make_unique<SlowReader>(m_inner->CopyReader(), m_reads);
  }
  u64 GetRawSize() const override { return m_inner->GetRawSize(); }
  u64 GetDataSize() const override { return m_inner->GetDataSize(); }
  DiscIO::DataSizeType GetDataSizeType() const override { return m_inner->GetDataSizeType(); }
  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }
  bool Read(u64 offset, u64 size, u8* out) override
  {
    // Counted before the sleep, so a read still in progress is already in the total.
    ++*m_reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_inner->Read(offset, size, out);
  }

private:
  std::unique_ptr<DiscIO::BlobReader> m_inner;
  std::shared_ptr<std::atomic<int>> m_reads;
};
} // namespace

TEST(CachedBlobReader, ThreadsReadTheSameBytesWhileTheDiscIsCopied)
{
  TempFolder temp;
  const std::vector<u8> source = Pattern(3 * 1024 * 1024 + 1234, 9); // ends in a short cluster
  WriteFile(temp / "disc.iso", source);
  DiscLogCapture log;
  auto cached =
      DiscIO::CachedBlobReader::Create(DiscIO::CreateBlobReader(temp / "disc.iso"), false);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->IsCachedReader());
  EXPECT_EQ(cached->GetBlobType(), DiscIO::BlobType::Plain);
  EXPECT_EQ(cached->GetRawSize(), source.size());

  std::vector<std::unique_ptr<DiscIO::BlobReader>> copies;
  for (int i = 0; i < 4; ++i)
    copies.push_back(cached->CopyReader());
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < copies.size(); ++t)
  {
    // The index is captured by value because the loop changes it while earlier threads run.
    // Mismatches go into an atomic counter that is checked once the threads are joined.
    threads.emplace_back(
        [&, t]
        {
          // Seeding with the thread's index gives every thread its own sequence, the same on each
          // run.
          std::mt19937_64 random(t);
          std::vector<u8> bytes;
          for (int i = 0; i < 2000; ++i)
          {
            const u64 size = random() % 70000;
            // The size stays below 70000 and the source is over 3 MiB, so the divisor cannot be
            // zero and offset plus size stays inside the source.
            const u64 offset = random() % (source.size() - size);
            bytes.resize(size);
            if (!copies[t]->Read(offset, size, bytes.data()) ||
                !std::equal(bytes.begin(), bytes.end(), source.begin() + offset))
            {
              ++mismatches;
            }
          }
        });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, 0);

  // The random reads may be served before the copy is complete. This wait makes the full
  // comparison below run against the finished cache.
  WaitUntilCached(*cached, source.size());
  EXPECT_EQ(ReadAll(*cached), source);
  u8 byte;
  EXPECT_TRUE(cached->Read(source.size(), 0, &byte));
  EXPECT_FALSE(cached->Read(source.size(), 1, &byte));
  // The worker is waited for when the last reader goes, so its closing message is in the log
  // before Take runs.
  copies.clear();
  cached.reset();
  const std::string text = log.Take();
  EXPECT_NE(text.find("CachedBlobReader: Completed. Cached 3.00 of 3.00 MiB in"), std::string::npos)
      << text;
}

TEST(CachedBlobReader, StopsWhenTheLastReaderGoesMidCopy)
{
  TempFolder temp;
  // At 32 KiB a read, 64 MiB needs 2048 reads of a millisecond or more, over two seconds, which
  // leaves time to stop the copy midway.
  WriteFile(temp / "disc.iso", Pattern(64 * 1024 * 1024, 2));
  auto reads = std::make_shared<std::atomic<int>>(0);
  DiscLogCapture log;
  auto cached = DiscIO::CachedBlobReader::Create(
      std::make_unique<SlowReader>(DiscIO::CreateBlobReader(temp / "disc.iso"), reads), false);
  WaitUntilCached(*cached, 0x10000);
  auto copy = cached->CopyReader();
  // A copy is still alive, so dropping the first reader must not stop the worker.
  cached.reset();
  EXPECT_EQ(log.Take().find("CachedBlobReader: Stopped"), std::string::npos);
  copy.reset();

  // Destruction waited for the worker: nothing reads after it, and the copy was not finished.
  const int reads_at_stop = *reads;
  // Twenty times the length of one slow read, enough for a worker that was still running to raise
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*reads, reads_at_stop);
  EXPECT_LT(reads_at_stop, 2048);
  EXPECT_NE(log.Take().find("CachedBlobReader: Stopped"), std::string::npos);
}

TEST(CachedBlobReader, WrappingTwiceKeepsOneCache)
{
  TempFolder temp;
  WriteFile(temp / "disc.iso", Pattern(100000, 3));
  std::unique_ptr<DiscIO::BlobReader> once =
      DiscIO::WrapInCachedBlobReader(DiscIO::CreateBlobReader(temp / "disc.iso"));
  // Kept only to compare identities, since the move below empties the pointer. The second wrap
  // must hand back the same object even though it asks for scrubbing.
  const DiscIO::BlobReader* address = once.get();
  EXPECT_EQ(DiscIO::WrapInCachedBlobReaderScrubbed(std::move(once)).get(), address);
}

TEST(CachedBlobReader, ScrubbedClustersAreNotCopied)
{
  GameDisc disc;
  const std::string padded = disc.temp / "padded.iso";
  disc.Wit("copy -I --disc-size 4M " + Quote(disc.iso) + " " + Quote(padded));
  const std::vector<u8> source = ReadFile(padded);
  DiscLogCapture log;
  auto cached = DiscIO::CachedBlobReader::Create(DiscIO::CreateBlobReader(padded), true);
  // Progress runs to the end of the disc although the padding is not kept, so skipped clusters
  // count as passed.
  WaitUntilCached(*cached, source.size());

  // The disc's own bytes come from memory; the padding is passed through with a warning.
  std::vector<u8> bytes(0x8000);
  ASSERT_TRUE(cached->Read(0, bytes.size(), bytes.data()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.begin()));
  // This read crosses the boundary at 0x8000 between two cached clusters, and must not cause a
  // warning.
  ASSERT_TRUE(cached->Read(0x7FF0, 0x20, bytes.data()));
  // 0x200000 is 2097152, the offset named in the expected warning. It lies in the padding that
  // fills the image up to 4 MiB.
  ASSERT_TRUE(cached->Read(0x200000, 16, bytes.data()));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 16, [](u8 b) { return b == 0; }));
  cached.reset();
  const std::string text = log.Take();
  const size_t warning = text.find("hits a scrubbed cluster");
  EXPECT_NE(warning, std::string::npos);
  // Searching on from the first hit proves there is one warning, so the two reads before it gave
  // none.
  EXPECT_EQ(text.find("hits a scrubbed cluster", warning + 1), std::string::npos) << text;
  EXPECT_NE(
      text.find("CachedBlobReader: Read(2097152, 16) hits a scrubbed cluster which is not cached."),
      std::string::npos);
  // Twelve clusters of 32 KiB make 0.375 MiB, printed as 0.38.
  EXPECT_NE(text.find("Cached 0.38 of 4.00 MiB"), std::string::npos) << text;
}

TEST(CachedBlobReader, LoadGameIntoMemoryWrapsDiscsOnly)
{
  GameDisc disc;
  auto store = std::make_shared<MemoryLayerLoader::Store>();
  store->values[Config::Location{Config::System::Orvex, "Core", "LoadGameIntoMemory"}] = "True";
  Config::ClearLayers();
  Config::Init();
  // The setting has to be in place before CreateDisc opens the image below, as that is when the
  // reader is wrapped.
  Config::AddLayer(std::make_unique<MemoryLayerLoader>(Config::LayerType::Base, store));

  auto disc_volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(disc_volume);
  EXPECT_TRUE(disc_volume->GetBlobReader().IsCachedReader());
  EXPECT_EQ(disc_volume->GetGameID(), "DKVN35");
  // The same file opened through CreateVolume is not wrapped, although the setting is on.
  auto volume = DiscIO::CreateVolume(disc.iso);
  ASSERT_TRUE(volume);
  EXPECT_FALSE(volume->GetBlobReader().IsCachedReader());
  WriteFile(disc.temp / "none.bin", Pattern(0x100, 1));
  EXPECT_FALSE(DiscIO::CreateDisc(disc.temp / "none.bin"));
  disc_volume.reset();
  // Removes the layer so that the setting does not carry over to other tests in this process.
  Config::ClearLayers();
}
