// The shared archive's queue on disk: damage costs only the frames it hit, each
// loss is said with where the damaged bytes went; what the queue calls safe is on
// the disk; a file taken over from an earlier run goes; the file shrinks again.
#include "diskqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "archiveframes.h"
#include "tempfolder.h"

namespace kestrel::archive {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Distinct frames, each with every field a queue entry holds.
std::vector<ArchiveFrame> MakeFrames(size_t count) {
    auto frames = test::MakeFrames(count);
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].receivedMs = 1780315200000 + static_cast<int64_t>(i);
        frames[i].station = "DL0ABC";
    }
    return frames;
}

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<DiskQueue> OpenQueue(const TempFolder& folder, std::shared_ptr<QueueFiles> files = nullptr) {
    std::string why;
    auto queue = DiskQueue::Open(folder.Path().string(), "archive-test", why, std::move(files));
    EXPECT_TRUE(queue) << why;
    return queue;
}

void Append(DiskQueue& queue, const std::vector<ArchiveFrame>& frames) {
    std::string why;
    ASSERT_TRUE(queue.Append(frames, why)) << why;
}

// The frames waiting, as their bytes (each frame's bytes are its own).
std::vector<Bytes> Waiting(DiskQueue& queue) {
    uint64_t end = 0;
    std::vector<Bytes> waiting;
    for (const ArchiveFrame& frame : queue.Peek(SIZE_MAX, end)) waiting.push_back(frame.bytes);
    return waiting;
}

std::vector<Bytes> BytesOf(const std::vector<ArchiveFrame>& frames, size_t from = 0) {
    std::vector<Bytes> all;
    for (size_t i = from; i < frames.size(); ++i) all.push_back(frames[i].bytes);
    return all;
}

std::string Joined(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes) text += note + "\n";
    return text;
}

// The frames' bytes begin at this offset of the queue file.
size_t OffsetOf(const Bytes& file, const ArchiveFrame& frame) {
    const auto at = std::search(file.begin(), file.end(), frame.bytes.begin(), frame.bytes.end());
    EXPECT_NE(at, file.end());
    return static_cast<size_t>(at - file.begin());
}

// A queue of 300 frames, 40 of them taken by the archive, damaged on disk while no
// program had it open: every frame the damage did not hit comes out once, in order,
// and those it hit are counted in a message that names the file the damaged bytes
// went to. The queue is whole afterwards: the next run finds nothing more to say.
TEST(DiskQueue, DamageLosesOnlyTheFramesItHitAndSaysHowManyAndWhereTheBytesWent) {
    const auto frames = MakeFrames(300);
    constexpr size_t kTaken = 40;
    size_t shortest = SIZE_MAX;
    for (const ArchiveFrame& frame : frames) shortest = std::min(shortest, frame.bytes.size());
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        size_t fewestLost, mostLost;  // frames
        const char* said;
        bool cutOff;  // a write at the end that never finished: named, not counted as lost
    };
    const std::vector<Case> cases = {
        {"16 bytes of 0xFF in the middle",
         [](Bytes& file) { std::fill_n(file.begin() + static_cast<long>(file.size() / 2), 16, 0xFF); }, 1, 2,
         "was damaged", false},
        {"4 KiB of zeros at a third",
         [](Bytes& file) { std::fill_n(file.begin() + static_cast<long>(file.size() / 3), 4096, 0); }, 1,
         4096 / shortest + 2, "was damaged", false},
        {"one byte of a frame changed",
         [&](Bytes& file) { file[OffsetOf(file, frames[150]) + 100] ^= 0x20; }, 1, 1, "was damaged", false},
        {"the last entry cut off", [](Bytes& file) { file.resize(file.size() - 7); }, 1, 1,
         "ends in a write that never finished: 1 frame lost", true},
        {"the taken position past the end",
         [](Bytes& file) {
             const uint64_t past = file.size() + 12345;
             std::memcpy(file.data() + 8, &past, sizeof past);
         },
         0, 0, "did not say rightly how far the archive had taken it: its frames' numbers did", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::path path;
        {
            auto queue = OpenQueue(folder);
            ASSERT_TRUE(queue);
            path = queue->Path();
            for (size_t i = 0; i < frames.size(); i += 100)
                Append(*queue, std::vector<ArchiveFrame>(frames.begin() + static_cast<long>(i),
                                                         frames.begin() + static_cast<long>(i + 100)));
            uint64_t end = 0;
            ASSERT_EQ(queue->Peek(kTaken, end).size(), kTaken);
            std::string why;
            ASSERT_TRUE(queue->Taken(end, kTaken, why)) << why;
        }
        Bytes file = ReadFile(path);
        c.damage(file);
        WriteFile(path, file);

        auto queue = OpenQueue(folder);
        ASSERT_TRUE(queue);
        const auto waiting = Waiting(*queue);
        const auto expected = BytesOf(frames, kTaken);
        // The input with one run of frames left out, as many as the message says.
        const size_t lost = expected.size() - waiting.size();
        EXPECT_GE(lost, c.fewestLost);
        EXPECT_LE(lost, c.mostLost);
        size_t same = 0;
        while (same < waiting.size() && waiting[same] == expected[same]) ++same;
        EXPECT_TRUE(std::equal(waiting.begin() + static_cast<long>(same), waiting.end(),
                               expected.begin() + static_cast<long>(same + lost)));
        EXPECT_EQ(queue->Count(), waiting.size());
        EXPECT_EQ(queue->Lost(), c.cutOff ? 0 : lost);
        const std::string notes = Joined(queue->Notes());
        EXPECT_NE(notes.find(c.said), std::string::npos) << notes;
        if (lost > 0) {
            EXPECT_NE(notes.find(": " + std::to_string(lost) + (lost == 1 ? " frame lost, " : " frames lost, ") +
                                 std::to_string(waiting.size()) + " frames kept; the "),
                      std::string::npos)
                << notes;
            // The bytes that could not be read, as they were.
            const fs::path aside = path.string() + ".damaged-1";
            EXPECT_NE(notes.find(aside.string()), std::string::npos) << notes;
            const Bytes kept = ReadFile(aside);
            ASSERT_FALSE(kept.empty());
            EXPECT_NE(notes.find("the " + std::to_string(kept.size()) + " bytes that could not be read"),
                      std::string::npos)
                << notes;
            EXPECT_NE(std::search(file.begin(), file.end(), kept.begin(), kept.end()), file.end());
        }
        // Said once: the queue was made whole.
        queue.reset();
        queue = OpenQueue(folder);
        ASSERT_TRUE(queue);
        EXPECT_TRUE(queue->Notes().empty()) << Joined(queue->Notes());
        EXPECT_EQ(Waiting(*queue), waiting);
        EXPECT_FALSE(fs::exists(path.string() + ".damaged-2"));
    }
}

// The queue's writes through a seam that knows which files hold writes not yet
// synced: whenever the queue says it holds frames safely (an append, a note of what
// the archive took, an open that made a damaged queue whole), none are left.
class WatchedFiles : public QueueFiles {
public:
    bool WriteAt(int fd, uint64_t at, const void* data, size_t size) override {
        unsynced.insert(fd);
        return QueueFiles::WriteAt(fd, at, data, size);
    }
    bool Truncate(int fd, uint64_t size) override {
        unsynced.insert(fd);
        return QueueFiles::Truncate(fd, size);
    }
    bool Sync(int fd) override {
        unsynced.erase(fd);
        return QueueFiles::Sync(fd);
    }
    std::set<int> unsynced;
};

TEST(DiskQueue, WhatItCallsSafeIsSyncedBeforeItSaysSo) {
    TempFolder folder;
    const auto files = std::make_shared<WatchedFiles>();
    const auto frames = MakeFrames(30);
    std::string path;
    {
        auto queue = OpenQueue(folder, files);
        ASSERT_TRUE(queue);
        EXPECT_TRUE(files->unsynced.empty());
        path = queue->Path();
        for (size_t i = 0; i < frames.size(); i += 10) {
            Append(*queue, std::vector<ArchiveFrame>(frames.begin() + static_cast<long>(i),
                                                     frames.begin() + static_cast<long>(i + 10)));
            EXPECT_TRUE(files->unsynced.empty()) << "after appending frame " << i + 10;
        }
        uint64_t end = 0;
        queue->Peek(5, end);
        std::string why;
        ASSERT_TRUE(queue->Taken(end, 5, why)) << why;
        EXPECT_TRUE(files->unsynced.empty()) << "after some were taken";
    }
    // Damaged: the bytes kept aside and the queue written afresh are on the disk.
    Bytes file = ReadFile(path);
    std::fill_n(file.begin() + static_cast<long>(file.size() / 2), 16, 0xFF);
    WriteFile(path, file);
    auto queue = OpenQueue(folder, files);
    ASSERT_TRUE(queue);
    EXPECT_FALSE(queue->Notes().empty());
    EXPECT_TRUE(files->unsynced.empty()) << "after the damaged queue was made whole";
    uint64_t end = 0;
    const auto rest = queue->Peek(SIZE_MAX, end);
    std::string why;
    ASSERT_TRUE(queue->Taken(end, rest.size(), why)) << why;
    EXPECT_TRUE(files->unsynced.empty()) << "after all were taken";
}

// A queue the program before this layout left behind: its two frames, with all
// their fields, are read, and the file is written afresh in the layout of now.
TEST(DiskQueue, AQueueOfTheFirstLayoutIsRead) {
    TempFolder folder;
    // The mark and the taken position; then per frame its size, first index, length,
    // time (whether, and which), station, source, bytes and the sum of them.
    const std::string hex =
        "4b4152435155310a" "1000000000000000"
        "35000000" "01000000" "0b000000" "01" "001a0e839e010000" "06000000444c30414243"
        "08000000706173732e6b7373" "0a00000000010203040506070809" "85f25e80"
        "36000000" "01000000" "0c000000" "00" "0000000000000000" "06000000444c30414243"
        "08000000706173732e6b7373" "0b0000000708090a0b0c0d0e0f1011" "e95f3362";
    Bytes file;
    for (size_t i = 0; i < hex.size(); i += 2) file.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    WriteFile(folder / "archive-test-0.queue", file);
    for (int run = 0; run < 2; ++run) {
        auto queue = OpenQueue(folder);
        ASSERT_TRUE(queue);
        EXPECT_TRUE(queue->Notes().empty()) << Joined(queue->Notes());
        uint64_t end = 0;
        const auto frames = queue->Peek(SIZE_MAX, end);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].bytes, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(frames[0].receivedMs, 1780315200000);
        EXPECT_EQ(frames[1].bytes, (Bytes{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
        EXPECT_EQ(frames[1].receivedMs, std::nullopt);
        EXPECT_EQ(frames[1].first, 1);
        EXPECT_EQ(frames[1].length, 12);
        EXPECT_EQ(frames[1].station, "DL0ABC");
        EXPECT_EQ(frames[1].source, "pass.kss");
    }
    EXPECT_NE(ReadFile(folder / "archive-test-0.queue"), file);
}

// Runs that ran side by side leave their frames in files of their own; the next
// run takes them into its queue, and the files go: a later run has nothing of
// them left to send again.
TEST(DiskQueue, FilesTakenOverFromEarlierRunsGo) {
    TempFolder folder;
    const auto frames = MakeFrames(50);
    {
        auto first = OpenQueue(folder);
        auto second = OpenQueue(folder);
        ASSERT_TRUE(first && second);
        ASSERT_NE(first->Path(), second->Path());
        Append(*first, std::vector<ArchiveFrame>(frames.begin(), frames.begin() + 20));
        Append(*second, std::vector<ArchiveFrame>(frames.begin() + 20, frames.end()));
    }
    auto next = OpenQueue(folder);
    ASSERT_TRUE(next);
    EXPECT_EQ(Waiting(*next), BytesOf(frames));
    EXPECT_TRUE(next->Notes().empty()) << Joined(next->Notes());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"archive-test-0.queue"});
    next.reset();
    EXPECT_EQ(Waiting(*OpenQueue(folder)), BytesOf(frames));
}

// Once the archive has taken everything, the file is its header again (24 bytes),
// however much it held, and goes on from there.
TEST(DiskQueue, AQueueTheArchiveTookShrinksToItsHeader) {
    TempFolder folder;
    const auto frames = MakeFrames(50);
    auto queue = OpenQueue(folder);
    ASSERT_TRUE(queue);
    Append(*queue, frames);
    uint64_t end = 0;
    std::string why;
    ASSERT_EQ(queue->Peek(30, end).size(), 30u);
    ASSERT_TRUE(queue->Taken(end, 30, why)) << why;
    EXPECT_GT(fs::file_size(queue->Path()), 20 * frames[0].bytes.size());
    ASSERT_EQ(queue->Peek(SIZE_MAX, end).size(), 20u);
    ASSERT_TRUE(queue->Taken(end, 20, why)) << why;
    EXPECT_EQ(queue->Count(), 0u);
    EXPECT_EQ(fs::file_size(queue->Path()), 24u);
    Append(*queue, {frames[7]});
    queue.reset();
    EXPECT_EQ(Waiting(*OpenQueue(folder)), std::vector<Bytes>{frames[7].bytes});
}

}  // namespace
}  // namespace kestrel::archive
