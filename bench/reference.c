/* The reference loop: seqbench's schedule and timed window as bare system
 * calls, nothing else. It is the limit this path can reach, so seqbench's
 * rates divided by these show what seqbench itself costs.
 *
 * Passes of 100 chunks of 65,536 bytes, doubling up to 51,200; a read that
 * took 300 s or more ends the run. Each pass opens "deleteme" in the current
 * directory (outside the window), then times its write() or read() calls and
 * the close() on CLOCK_MONOTONIC in whole milliseconds. The output is
 * seqbench's, so one parser reads both. At the end "deleteme" is truncated to
 * zero length.
 *
 * Build: cc -O2 -D_FILE_OFFSET_BITS=64 -o reference reference.c
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define CHUNK 65536
#define FIRST_CHUNKS 100
#define LAST_CHUNKS 51200
#define TIME_LIMIT_MS 300000
#define NAME "deleteme"

typedef char off_t_is_64_bits[sizeof(off_t) == 8 ? 1 : -1];

/* On a page boundary, so the figures do not hang on where the linker puts
 * it: the kernel's copy to and from a buffer off a 64-byte boundary is
 * measurably slower on some CPUs (see README.md). */
static _Alignas(4096) unsigned char buffer[CHUNK];

static int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Exits 1 with "reference: <what> 'deleteme'[: <errno text>]". */
static void fail(const char *what, int code) {
    fflush(stdout);
    fprintf(stderr, "reference: %s '" NAME "'%s%s\n", what, code ? ": " : "",
            code ? strerror(code) : "");
    exit(1);
}

/* Fixed-point with `decimals` digits of num/den (both >= 0, den > 0),
 * exact halves rounded away from zero. */
static void print_ratio(uint64_t num, uint64_t den, int decimals) {
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    uint64_t q = (2 * num * scale + den) / (2 * den);
    printf("%llu.%0*llu", (unsigned long long)(q / scale), decimals,
           (unsigned long long)(q % scale));
}

/* seqbench's line: "<MiB> MB <dir> in <s> s = <MiB/s> MB/s". */
static void report(int64_t chunks, int writing, int64_t ms) {
    print_ratio((uint64_t)chunks, 16, 1);
    printf(" MB %s in %lld.%03lld s = ", writing ? "write" : "read",
           (long long)(ms / 1000), (long long)(ms % 1000));
    if (ms == 0)
        printf("inf");
    else /* (chunks / 16) / (ms / 1000) */
        print_ratio((uint64_t)chunks * 1000, (uint64_t)ms * 16, 1);
    printf(" MB/s\n");
}

static int64_t pass(int64_t chunks, int writing) {
    int fd = writing ? open(NAME, O_WRONLY | O_CREAT | O_TRUNC, 0666) : open(NAME, O_RDONLY);
    if (fd < 0) fail(writing ? "cannot open for writing" : "cannot open for reading", errno);
    int64_t start = now_ms();
    for (int64_t i = 0; i < chunks; ++i) {
        ssize_t n = writing ? write(fd, buffer, CHUNK) : read(fd, buffer, CHUNK);
        /* A short transfer (a full disk, the end of the file) ends the run:
         * every call moves a whole chunk or the figures mean nothing. */
        if (n != CHUNK) fail(writing ? "error writing" : "error reading", n < 0 ? errno : 0);
    }
    if (close(fd) != 0) fail("error closing", errno);
    return now_ms() - start;
}

int main(void) {
    /* seqbench's chunk pattern (xorshift32, fixed seed): the same bytes on
     * the disk, so a compressing file system treats both alike. */
    uint32_t state = 0x9E3779B9u;
    for (int i = 0; i < CHUNK; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        buffer[i] = (unsigned char)(state >> 24);
    }
    printf("testing local directory\nwriting in 64 kB chunks\n");
    for (int64_t chunks = FIRST_CHUNKS; chunks <= LAST_CHUNKS; chunks *= 2) {
        report(chunks, 1, pass(chunks, 1));
        int64_t read_ms = pass(chunks, 0);
        report(chunks, 0, read_ms);
        if (read_ms >= TIME_LIMIT_MS) break;
    }
    if (truncate(NAME, 0) != 0) fail("cannot truncate", errno);
    return 0;
}
