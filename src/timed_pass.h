// Timed write and read passes over the scratch file, and the clock they read.
#pragma once

#include <cstdint>

#include "benchmark_types.h"

// Whole milliseconds of real time since the program started, on a steady clock.
std::int32_t now_ms();

// The result of a pass of `chunks` requests between two clock readings.
pass_result make_pass_result(pass_direction direction, std::int32_t chunks, std::int32_t start_ms,
                             std::int32_t end_ms);

// Fills the buffer with a fixed pattern that does not compress: zeros could
// turn into holes or nothing on compressing file systems and inflate the rate.
void fill_chunk_pattern(chunk_buffer& buffer);

// Writes `chunks` copies of the buffer to the scratch file (creating or
// emptying it first), or reads `chunks` chunks of it into the buffer, and times
// the transfers and the close. Stops at the first failure.
pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer);

// Truncates the scratch file to zero length (creating it if absent), opened
// exactly as a write pass opens it.
pass_failure empty_scratch_file();
