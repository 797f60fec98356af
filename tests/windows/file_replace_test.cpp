// The signal file's replace on Windows: MoveFileExW over a file that a reader (the Expert
// Advisor) may hold open, and what is left when it cannot be renamed over.
#include <filesystem>
#include <windows.h>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// An open handle on the file, shared as the reader chooses; closed at the end of scope.
class HeldOpen
{
public:
    HeldOpen(const fs::path& file, DWORD share)
        : handle_(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldOpen()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

std::vector<fs::path> entries_of(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    return out;
}

constexpr DWORD NOT_HELD = ~DWORD{0};

struct ReplaceCase
{
    const char* name;
    DWORD reader_share; // NOT_HELD: nobody holds the file
    bool replaced;      // the new bytes are in the file
    bool in_place;      // written through the fallback, not renamed over
};

// A file held open cannot be renamed over, whatever its sharing (NTFS without POSIX rename
// semantics, and Wine alike): any reader sends the write in place.
const ReplaceCase REPLACE_CASES[] = {
    {"nobody holds it", NOT_HELD, true, false},
    {"reader shares delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, true},
    {"reader refuses delete", FILE_SHARE_READ | FILE_SHARE_WRITE, true, true},
    {"reader refuses writes too", FILE_SHARE_READ, false, true},
};

} // namespace

TEST(FileReplace, ReaderHoldingTheFileDecidesBetweenRenameAndInPlace)
{
    for (const auto& c : REPLACE_CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A folder in Vietnamese: the wide path must reach MoveFileExW unchanged.
        const auto folder = dir.path() / fs::path(u8"Thư mục");
        fs::create_directories(folder);
        const auto file = folder / "mt_signal.txt";
        write_file(file, "old line");

        ReplaceResult result;
        {
            std::optional<HeldOpen> reader;
            if (c.reader_share != NOT_HELD) {
                reader.emplace(file, c.reader_share);
                ASSERT_TRUE(reader->open());
            }
            result = replace_whole_file(file, "new line");
        }
        EXPECT_EQ(result.written_in_place, c.in_place);
        EXPECT_EQ(!result.error, c.replaced) << result.error.value_or("");
        EXPECT_EQ(read_file(file), c.replaced ? "new line" : "old line");
        EXPECT_EQ(entries_of(folder), std::vector<fs::path>{"mt_signal.txt"})
            << "a temporary file was left behind";
    }
}

TEST(FileReplace, FolderInTheWayIsAnErrorAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const auto file = dir.path() / "mt_signal.txt";
    fs::create_directory(file);
    const auto result = replace_whole_file(file, "line");
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("mt_signal.txt"), std::string::npos) << *result.error;
    EXPECT_EQ(entries_of(dir.path()), std::vector<fs::path>{"mt_signal.txt"});
}
