// Shared records and constants of the benchmark.
#pragma once

#include <array>
#include <cstdint>

// Bytes in one transfer request.
inline constexpr std::int32_t CHUNK_BYTES = 65'536;
// The chunk size as the opening line shows it, in units of 1,024 bytes.
inline constexpr std::int32_t CHUNK_KIB = 64;
// Chunk count of the first pass; every later pass doubles it.
inline constexpr std::int32_t FIRST_PASS_CHUNKS = 100;
// A pass of this many MiB or more never runs, unless --max-size asks for it.
inline constexpr std::int64_t SIZE_LIMIT_MIB = 5000;
// The largest --max-size, in MiB (1,024 GiB): no pass is ever larger. The
// largest pass it allows, 819,200 MiB, is 13,107,200 chunks, far inside
// 32 bits; its bytes are counted in 64.
inline constexpr double LARGEST_MAX_SIZE_MIB = 1'048'576.0;
// A read pass that took this many seconds or more ends the run.
inline constexpr double TIME_LIMIT_S = 300.0;
// Clock ticks (milliseconds) per second.
inline constexpr double TICKS_PER_SECOND = 1000.0;
// The scratch file, relative to the current working directory.
inline constexpr const char* SCRATCH_FILE_NAME = "deleteme";

// Bytes in a file of `chunks` chunks; 64-bit, as the last pass is beyond 2 GiB.
inline std::int64_t bytes_of(std::int32_t chunks) { return std::int64_t{chunks} * CHUNK_BYTES; }

// Which way a pass moves data.
enum class pass_direction { write, read };

// The record of one finished pass.
struct pass_result {
    pass_direction direction;
    std::int32_t chunks;         // chunk requests issued
    std::int32_t elapsed_ticks;  // milliseconds between the two clock readings
    double elapsed_seconds;      // elapsed_ticks / TICKS_PER_SECOND
};

// The one buffer that every request of every pass writes from and reads into.
// Page-aligned: the kernel copies into a buffer that starts off a cache-line
// boundary measurably slower (reads from tmpfs lost 5-10 %), and that time
// would count as the file system's.
struct alignas(4096) chunk_buffer : std::array<unsigned char, CHUNK_BYTES> {};

// What stopped a pass or the final emptying of the scratch file.
enum class failure_kind {
    none,
    open_failed,      // the system refused to open or create the file
    symbolic_link,    // refused: the name is a symbolic link
    not_regular,      // refused: a directory, FIFO, device or socket
    extra_links,      // refused: the file has other hard links
    other_owner,      // refused: the file belongs to another user
    in_use,           // refused: another run holds the file's lock
    changed,          // the file is not as this run left it: another run is at work on it
    truncate_failed,  // opened, but could not be emptied
    transfer_failed,  // a write or read request failed
    end_of_file,      // a read request met the end of the file
    close_failed,     // closing reported an error
    flush_failed,     // forcing the data onto the medium failed (--no-cache)
    output_failed,    // a line could not be written to standard output
    stopped,          // a stop signal came; system_error holds its code
};

// A failure with the direction it happened in and the system's error code
// (0 where the system gave none; for output_failed a C runtime errno).
struct pass_failure {
    failure_kind kind = failure_kind::none;
    pass_direction direction = pass_direction::write;
    int system_error = 0;
};

// Whether the failure is one (kind none means all went well).
inline bool failed(const pass_failure& failure) { return failure.kind != failure_kind::none; }

// The failure of writing a line to standard output, from the print's result
// (an errno, or -1 where the C runtime gave none).
inline pass_failure output_failure(int code, pass_direction direction = pass_direction::write) {
    return {failure_kind::output_failed, direction, code > 0 ? code : 0};
}

// One pass: its result when it finished, or what stopped it.
struct pass_outcome {
    pass_result result;
    pass_failure failure;
};

// Why the record's file (--json) was refused, where the system had no error
// to give.
enum class record_refusal {
    none,
    no_reader,    // a FIFO that nobody has open for reading
    others_link,  // another user's symbolic link, in a folder others may write
    others_file,  // another user's file, in a folder others may write
};

// Why the record's file could not be written: a refusal, or the system's
// error code (0 where it gave none).
struct record_failure {
    record_refusal refusal = record_refusal::none;
    int system_error = 0;
};

// Whether the record could not be written.
inline bool failed(const record_failure& failure) {
    return failure.refusal != record_refusal::none || failure.system_error != 0;
}
