// The machine, the file system and the record's file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <type_traits>
#include <vector>

#include "scratch_file.h"
#include "system_info.h"

namespace {

// The whole text of a file that stat cannot size, such as those of /proc;
// empty where it cannot be read.
std::string read_whole_file(const char* path) {
    std::string text;
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return text;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
    (void)std::fclose(file);
    return text;
}

// Writes all of `text` to `fd`. Returns 0, or the errno of the failed write.
int write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Closes `fd` and writes nothing more; returns 0, or the errno of the close.
int close_checked(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

// Writes the text into the file that `path` names as it is, never replacing
// it: a device, a FIFO, the target of a symbolic link, a file with other
// hard links. It must exist: nothing is created through a dangling link.
int write_in_place(const std::string& path, const std::string& text) {
    int fd;
    // O_NONBLOCK: a name that has come to stand for a FIFO nobody reads is
    // not waited on.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    const int written = write_all(fd, text);
    const int closed = close_checked(fd);
    return written != 0 ? written : closed;
}

// Writes the text to a new file of its own beside `path`, then renames it
// over `path`. The new file is gone again after any failure.
int write_replacing(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    // Created exclusively: a name that exists, whoever made it, is passed by.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder;
        temporary += '.';
        temporary += name;
        temporary += '.';
        temporary += std::to_string(::getpid());
        temporary += '-';
        temporary += std::to_string(attempt);
        temporary += ".tmp";
        int fd;
        do {
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        int error = write_all(fd, text);
        const int closed = close_checked(fd);
        if (error == 0) error = closed;
        if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
        if (error != 0) (void)::unlink(temporary.c_str());
        return error;
    }
    return EEXIST;
}

// The user this run writes as.
uid_t record_user() {
    static const uid_t user = ::geteuid();
    return user;
}

// Whether the folder that holds `path` (absolute) lets others write in it:
// sticky, as /tmp is, or writable by all.
bool in_shared_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & (S_ISVTX | S_IWOTH)) != 0;
}

// The refusal of what lstat showed at `path` (`named`): in a folder others
// may write, another user's symbolic link, or another user's file that this
// run could write (one it could not, or a directory, is left to the save,
// whose reason is the first that stands in the way). Elsewhere nothing is
// refused: the folder's owner decides what is in it.
record_refusal refusal_of(const std::string& path, const struct stat& named) {
    if (named.st_uid == record_user() || !in_shared_folder(path)) return record_refusal::none;
    if (S_ISLNK(named.st_mode)) return record_refusal::others_link;
    if (S_ISDIR(named.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return record_refusal::none;
    }
    return record_refusal::others_file;
}

// The refusal of `path` as it stands now, or the system's error in looking;
// `exists` says whether the name is there.
record_failure look_at_target(const std::string& path, bool& exists) {
    struct stat named {};
    exists = ::lstat(path.c_str(), &named) == 0;
    if (!exists) return {record_refusal::none, errno == ENOENT ? 0 : errno};
    return {refusal_of(path, named), 0};
}

}  // namespace

void close_record_handle(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

record_failure open_record_target(const std::string& path, record_target& target) {
    target.path = path;
    bool exists = false;
    const record_failure looked = look_at_target(path, exists);
    if (failed(looked) || !exists) return looked;
    struct stat st {};
    // A dangling link is left to the save, which creates nothing through it.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    // Not blocking: a FIFO opened for writing waits for a reader, a device
    // may wait for a line. Held to the end, so that a FIFO's reader sees
    // neither the end of its input nor more than one document.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(st.st_mode)) return {record_refusal::no_reader, 0};
        return {record_refusal::none, errno};
    }
    target.handle = fd;
    target.once = true;
    return {};
}

record_failure save_record(record_target& target, const std::string& text, bool last) {
    if (!target.once) {
        // Looked at again at every save: the name may have changed hands.
        bool exists = false;
        const record_failure looked = look_at_target(target.path, exists);
        if (failed(looked)) return looked;
        return {record_refusal::none, write_record_file(target.path, text)};
    }
    if (!last) return {};
    const int fd = static_cast<int>(target.handle);
    target.handle = -1;
    // The whole document in one go now that its reader is there: a write
    // that does not block could stop halfway in a pipe its reader is slow to empty.
    const int flags = ::fcntl(fd, F_GETFL);
    int error = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (error == 0) error = write_all(fd, text);
    const int closed = close_checked(fd);
    return {record_refusal::none, error != 0 ? error : closed};
}

machine_info query_machine() {
    machine_info machine;
    struct utsname names {};
    if (::uname(&names) == 0) {
        machine.os = names.sysname;
        machine.os_version = names.release;
        machine.architecture = names.machine;
    }
    // /proc/meminfo first: qemu-user hands a 32-bit program the host's
    // sysinfo figures cut to 32 bits, and sysconf's page count with them.
    machine.memory_bytes = mem_total_bytes(read_whole_file("/proc/meminfo"));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (!machine.memory_bytes && pages > 0 && page_size > 0) {
        // 64-bit: a 32-bit system's memory can reach 4 GiB and more (PAE).
        machine.memory_bytes = std::int64_t{pages} * std::int64_t{page_size};
    }
    return machine;
}

file_system_info query_file_system() {
    file_system_info info;
    struct stat st {};
    if (::stat(".", &st) == 0) {
        const mount_entry mount =
            find_mount(read_whole_file("/proc/self/mountinfo"), major(st.st_dev), minor(st.st_dev),
                       current_directory());
        info.type = mount.type;
        info.source = mount.source;
    }
#ifdef __linux__
    // Without /proc (an empty root, a busybox system) the type is still
    // known by its number, though not its source.
    struct statfs fs {};
    if (info.type.empty() && ::statfs(".", &fs) == 0) {
        // Unsigned first: a 32-bit system's f_type is a signed int, and
        // 0x9123683E (btrfs) would widen to a negative number.
        using magic_type = std::make_unsigned_t<decltype(fs.f_type)>;
        info.type = file_system_name_of_magic(static_cast<magic_type>(fs.f_type));
    }
#endif
    volume_space space{};
    if (query_volume_space(space)) {
        info.size_bytes = space.size_bytes;
        info.free_bytes = space.free_bytes;
    }
    return info;
}

std::string current_directory() {
    std::vector<char> path(4096);
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE || path.size() > (std::size_t{1} << 20)) return {};
        path.resize(path.size() * 2);
    }
    return path.data();
}

std::int64_t utc_seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

int absolute_record_path(const char* file, std::string& absolute) {
    if (file[0] == '/') {
        absolute = file;
        return 0;
    }
    const std::string here = current_directory();
    if (here.empty()) return errno != 0 ? errno : ENOENT;
    absolute = here + (here.back() == '/' ? "" : "/") + file;
    return 0;
}

bool is_scratch_file(const std::string& path) {
    struct stat target {};
    struct stat scratch {};
    if (::stat(path.c_str(), &target) == 0) {
        return ::stat(SCRATCH_FILE_NAME, &scratch) == 0 && target.st_dev == scratch.st_dev &&
               target.st_ino == scratch.st_ino;
    }
    // Not there yet: the scratch file's name in the measured directory.
    const std::size_t slash = path.rfind('/');
    if (path.compare(slash + 1, std::string::npos, SCRATCH_FILE_NAME) != 0) return false;
    struct stat folder {};
    struct stat here {};
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return ::stat(parent.c_str(), &folder) == 0 && ::stat(".", &here) == 0 &&
           folder.st_dev == here.st_dev && folder.st_ino == here.st_ino;
}

int write_record_file(const std::string& path, const std::string& text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        return write_replacing(path, text);
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return write_in_place(path, text);
    // A file made read-only is not replaced behind its mode's back.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return write_replacing(path, text);
}
