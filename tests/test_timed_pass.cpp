#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "timed_pass.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh temporary directory, removed afterwards.
class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("seqbench-test-" + std::to_string(random()));
        fs::create_directory(dir_);
        previous_ = fs::current_path();
        fs::current_path(dir_);
        fill_chunk_pattern(*buffer_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    static void write_file(const std::vector<char>& content) {
        std::ofstream out(SCRATCH_FILE_NAME, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    static std::vector<char> read_file() {
        std::ifstream in(SCRATCH_FILE_NAME, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<char> chunks_of_pattern(std::size_t n) const {
        std::vector<char> content;
        for (std::size_t i = 0; i < n; ++i)
            content.insert(content.end(), buffer_->begin(), buffer_->end());
        return content;
    }

    std::unique_ptr<chunk_buffer> buffer_ = std::make_unique<chunk_buffer>();

private:
    fs::path dir_;
    fs::path previous_;
};

}  // namespace

TEST_F(ScratchDirectory, WritePassLeavesExactlyItsChunks) {
    for (const std::size_t existing : {std::size_t{0}, std::size_t{10 * 65536 + 7}}) {
        SCOPED_TRACE(testing::Message() << "existing file of " << existing << " bytes");
        if (existing > 0) write_file(std::vector<char>(existing, 'x'));
        const pass_outcome outcome = timed_pass(pass_direction::write, 3, *buffer_);
        ASSERT_EQ(outcome.failure.kind, failure_kind::none);
        EXPECT_EQ(outcome.result.direction, pass_direction::write);
        EXPECT_EQ(outcome.result.chunks, 3);
        EXPECT_GE(outcome.result.elapsed_ticks, 0);
        EXPECT_EQ(outcome.result.elapsed_seconds, outcome.result.elapsed_ticks / 1000.0);
        EXPECT_EQ(read_file(), chunks_of_pattern(3));
    }
}

TEST_F(ScratchDirectory, ReadPassReadsTheWholeFileIntoTheBuffer) {
    std::vector<char> content;
    for (char chunk = 0; chunk < 3; ++chunk) content.insert(content.end(), 65536, chunk);
    write_file(content);
    const pass_outcome outcome = timed_pass(pass_direction::read, 3, *buffer_);
    ASSERT_EQ(outcome.failure.kind, failure_kind::none);
    EXPECT_EQ(outcome.result.direction, pass_direction::read);
    EXPECT_EQ(outcome.result.chunks, 3);
    // The last request filled the whole buffer with the last chunk.
    EXPECT_TRUE(
        std::all_of(buffer_->begin(), buffer_->end(), [](unsigned char b) { return b == 2; }));
    EXPECT_EQ(read_file(), content);
}

TEST_F(ScratchDirectory, ReadPassStopsAtAShortOrMissingFile) {
    const pass_outcome missing = timed_pass(pass_direction::read, 1, *buffer_);
    EXPECT_EQ(missing.failure.kind, failure_kind::open_failed);
    EXPECT_EQ(missing.failure.direction, pass_direction::read);
    EXPECT_NE(missing.failure.system_error, 0);

    write_file(std::vector<char>(65536 + 65536 / 2, 'x'));
    const pass_outcome short_file = timed_pass(pass_direction::read, 2, *buffer_);
    EXPECT_EQ(short_file.failure.kind, failure_kind::end_of_file);
    EXPECT_EQ(short_file.failure.direction, pass_direction::read);
}

TEST_F(ScratchDirectory, EmptyingCreatesOrTruncates) {
    ASSERT_EQ(empty_scratch_file().kind, failure_kind::none);
    EXPECT_EQ(fs::file_size(SCRATCH_FILE_NAME), 0u);
    write_file(std::vector<char>(5000, 'x'));
    ASSERT_EQ(empty_scratch_file().kind, failure_kind::none);
    EXPECT_EQ(fs::file_size(SCRATCH_FILE_NAME), 0u);
}

TEST(MakePassResult, TicksAreTheDifferenceOfTheReadings) {
    const pass_result same = make_pass_result(pass_direction::write, 100, 1234, 1234);
    EXPECT_EQ(same.elapsed_ticks, 0);
    EXPECT_EQ(same.elapsed_seconds, 0.0);
    const pass_result half = make_pass_result(pass_direction::read, 200, 1000, 1500);
    EXPECT_EQ(half.direction, pass_direction::read);
    EXPECT_EQ(half.chunks, 200);
    EXPECT_EQ(half.elapsed_ticks, 500);
    EXPECT_EQ(half.elapsed_seconds, 0.5);
}

TEST(ChunkPattern, NoBlockOfTheChunkRepeatsAnother) {
    // A file system that compresses or deduplicates in 4 KiB blocks finds
    // nothing to gain within a chunk.
    auto buffer = std::make_unique<chunk_buffer>();
    fill_chunk_pattern(*buffer);
    std::set<std::string> blocks;
    for (std::size_t at = 0; at < buffer->size(); at += 4096) {
        blocks.emplace(reinterpret_cast<const char*>(buffer->data() + at), 4096);
    }
    EXPECT_EQ(blocks.size(), buffer->size() / 4096);
    EXPECT_EQ(std::set<unsigned char>(buffer->begin(), buffer->end()).size(), 256u);
}

TEST(ChunkBuffer, AllocatedOnAPageBoundary) {
    // The run allocates its buffer like this; an allocator that ignored the
    // type's alignment would slow every copy the kernel makes into it.
    const auto buffer = std::make_unique<chunk_buffer>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 4096, 0u);
    EXPECT_EQ(sizeof(chunk_buffer), 65536u);
}
