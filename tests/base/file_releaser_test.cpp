#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "base/file_releaser.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

// Holding replaced files open is POSIX only.
namespace {

std::size_t open_descriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Replaces each file and hands back the file it renamed over.
std::vector<ReplacedFile> replace_all(const std::vector<fs::path>& files, const std::string& bytes)
{
    std::vector<ReplacedFile> old(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto result = replace_whole_file(files[i], bytes, FileReaders::AsUsual, &old[i]);
        EXPECT_FALSE(result.error) << *result.error;
        EXPECT_EQ(read_file(files[i]), bytes);
    }
    return old;
}

// Batches larger than the queue, and more of them than fit, all end up let go.
TEST(FileReleaser, LetsGoOfEveryReplacedFile)
{
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        write_file(files.back(), "old");
    }
    const auto before = open_descriptors();
    {
        FileReleaser releaser(2);
        for (int round = 0; round < 20; ++round) {
            auto old = replace_all(files, "line " + std::to_string(round));
            for (const auto& file : old)
                ASSERT_TRUE(file.held());
            releaser.release(std::move(old));
        }
        releaser.drain();
        EXPECT_EQ(open_descriptors(), before);
    }
    // What is still queued at destruction is let go too.
    {
        FileReleaser releaser(64);
        releaser.release(replace_all(files, "last"));
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(FileReleaser, NothingIsHeldWhenTheFileWasNew)
{
    TempDir dir;
    ReplacedFile old;
    ASSERT_FALSE(replace_whole_file(dir / "new", "x", FileReaders::AsUsual, &old).error);
    EXPECT_FALSE(old.held());
}
} // namespace
