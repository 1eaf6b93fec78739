/*
 * Bounded reads, complete writes and crash-durable file creation on plain POSIX calls. Writers go
 * through WriteTemporary, which leaves a flushed file with the final mode beside the target. They
 * then rename it over the target or link it to a new name, and fsync the folder so the name change
 * lasts. Readers check type, owner and mode with fstat on the open descriptor, then read through
 * ReadDescriptor under a byte limit. Failures return a FileStatus and, when errorNumber is given,
 * the errno behind it.
 */
#include "platform/Files.h"

#include "platform/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

// The default argument reads errno at the call, before any later call here can change it.
FileStatus Fail(FileStatus status, int* errorNumber, int error = errno) {
    if (errorNumber != nullptr)
        *errorNumber = error;
    return status;
}

FileStatus OpenFailure(int* errorNumber) {
    const int error = errno;
    return Fail(error == ENOENT ? FileStatus::Missing : FileStatus::CannotOpen, errorNumber, error);
}

} // namespace

FileStatus ReadDescriptor(int fd, std::size_t maxBytes, std::string& out, int* errorNumber,
                          std::size_t expectedSize) {
    std::string data;
    // One byte beyond the expected end, so the read that finds the end needs no growth.
    data.resize(std::min(expectedSize, maxBytes) + 1);
    // Example: expectedSize 1000 and maxBytes 4096 give a 1001-byte buffer. The 1000 bytes are
    // read, the next read returns 0 into the spare byte, and no resize happens. With expectedSize
    // 0 the buffer starts at one byte and grows to 65536 at the first fill.
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            // A full buffer that holds more than maxBytes means the file passed the limit;
            // otherwise the buffer doubles, to at least 64 KiB.
            if (used > maxBytes)
                return Fail(FileStatus::TooLarge, errorNumber, EFBIG);
            data.resize(std::max<std::size_t>(used * 2, 65536));
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(FileStatus::ReadError, errorNumber);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
        // This check is needed besides the one above, because doubling can make the buffer larger
        // than maxBytes, so used can pass the limit before the buffer is full.
        if (used > maxBytes)
            return Fail(FileStatus::TooLarge, errorNumber, EFBIG);
    }
    data.resize(used);
    out = std::move(data);
    return FileStatus::Ok;
}

FileStatus ReadDescriptorInPieces(int fd, std::size_t maxBytes,
                                  const std::function<bool(std::string_view)>& consume,
                                  int* errorNumber) {
    // One byte beyond the limit may be read: it tells a file at the limit from a longer one.
    const std::size_t pieceBytes = maxBytes < kReadPieceBytes ? maxBytes + 1 : kReadPieceBytes;
    const auto buffer = std::make_unique<char[]>(pieceBytes);
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), pieceBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(FileStatus::ReadError, errorNumber);
        }
        if (n == 0)
            return FileStatus::Ok;
        const auto got = static_cast<std::size_t>(n);
        // Only bytes up to the limit are handed on. Example: maxBytes 10 gives an 11-byte piece. A
        // read of 11 bytes passes 10 to consume, used becomes 11, and TooLarge follows.
        const std::size_t kept = std::min(got, maxBytes - std::min(used, maxBytes));
        if (kept > 0 && !consume(std::string_view(buffer.get(), kept)))
            return FileStatus::Ok;
        used += got;
        if (used > maxBytes)
            return Fail(FileStatus::TooLarge, errorNumber, EFBIG);
    }
}

bool WriteDescriptor(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write drops only the bytes already written; the rest goes out on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // Examples: "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes a rename or a new link in the folder durable.
void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new temporary file beside path holding the data, flushed to disk, with the mode set. Its
// name is returned in tempPath; on failure nothing is left behind.
FileStatus WriteTemporary(const std::string& path, std::string_view data, unsigned mode,
                          std::string& tempPath, int* errorNumber) {
    // mkostemp replaces the XXXXXX in tempPath in place with a unique suffix and creates the file
    // exclusively.
    tempPath = path + ".XXXXXX";
    Descriptor fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        return Fail(FileStatus::WriteError, errorNumber);
    const bool written = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 &&
                         WriteDescriptor(fd.Get(), data) && ::fsync(fd.Get()) == 0;
    // errno is saved before Close, which can overwrite it; when the writing succeeded but the
    // close failed, the close's errno is reported instead.
    const int error = errno;
    // Close is called explicitly so that a late write error reported by close becomes a failure
    // and the temporary file is removed.
    if (!fd.Close() || !written) {
        ::unlink(tempPath.c_str());
        return Fail(FileStatus::WriteError, errorNumber, written ? errno : error);
    }
    return FileStatus::Ok;
}

// Reads a regular file, refusing anything else. A private file is never followed through a
// symbolic link and must be the user's own with mode 0600. Opened non-blocking, so that a
// named pipe does not wait for a writer.
FileStatus ReadRegularFile(const std::string& path, bool privateFile, std::size_t maxBytes,
                           std::string& out, int* errorNumber, FileOwnership* ownership = nullptr) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (privateFile ? O_NOFOLLOW : 0);
    Descriptor fd(::open(path.c_str(), flags));
    if (fd.Get() < 0)
        return OpenFailure(errorNumber);
    // All checks use fstat on the open descriptor, so they apply to the very file that will be
    // read, even if the path is renamed meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Fail(FileStatus::ReadError, errorNumber);
    if (!S_ISREG(st.st_mode))
        return Fail(FileStatus::CannotOpen, errorNumber, EINVAL);
    // Ownership is reported before the owner and mode tests, so the caller receives it even when a
    // private file is refused.
    if (ownership != nullptr)
        *ownership = {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode & 07777)};
    if (privateFile && st.st_uid != ::geteuid())
        return Fail(FileStatus::NotOwned, errorNumber, EPERM);
    // The mask keeps the setuid, setgid and sticky bits, so any of them also makes the mode differ
    // from 0600.
    if (privateFile && (st.st_mode & 07777) != 0600)
        return Fail(FileStatus::BadMode, errorNumber, EPERM);
    // The stated size is refused early; ReadDescriptor still enforces maxBytes in case the file
    // grows.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return Fail(FileStatus::TooLarge, errorNumber, EFBIG);
    return ReadDescriptor(fd.Get(), maxBytes, out, errorNumber,
                          static_cast<std::size_t>(st.st_size));
}

} // namespace

FileStatus ReadFileCapped(const std::string& path, std::size_t maxBytes, std::string& out,
                          int* errorNumber) {
    return ReadRegularFile(path, false, maxBytes, out, errorNumber);
}

FileStatus ReadFileCapped(const std::string& path, std::size_t maxBytes, std::string& out,
                          FileOwnership& ownership, int* errorNumber) {
    return ReadRegularFile(path, false, maxBytes, out, errorNumber, &ownership);
}

std::optional<FileOwnership> OwnershipOf(const std::string& path, int* errorNumber) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errorNumber != nullptr)
            *errorNumber = errno;
        return std::nullopt;
    }
    // stat follows symbolic links, so this reports the owner and mode of the link's target.
    return FileOwnership{static_cast<uint32_t>(st.st_uid),
                         static_cast<uint32_t>(st.st_mode & 07777)};
}

uint32_t EffectiveUserId() {
    return static_cast<uint32_t>(::geteuid());
}

FileStatus WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode,
                               int* errorNumber) {
    std::string temp;
    const FileStatus status = WriteTemporary(path, data, mode, temp, errorNumber);
    if (status != FileStatus::Ok)
        return status;
    // rename replaces the target in one step, so readers see either the old content or the new,
    // never a partial file.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail(FileStatus::WriteError, errorNumber, error);
    }
    SyncFolder(path);
    return FileStatus::Ok;
}

FileStatus ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& out,
                           int* errorNumber) {
    return ReadRegularFile(path, true, maxBytes, out, errorNumber);
}

FileStatus CreatePrivateFileOnce(const std::string& path, std::string_view data, int* errorNumber) {
    std::string temp;
    const FileStatus status = WriteTemporary(path, data, 0600, temp, errorNumber);
    if (status != FileStatus::Ok)
        return status;
    // link() never replaces an existing name: of two processes creating the file at once,
    // exactly one wins and the other reads the winner's file.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0)
        return Fail(error == EEXIST ? FileStatus::Exists : FileStatus::WriteError, errorNumber,
                    error);
    SyncFolder(path);
    return FileStatus::Ok;
}

std::vector<std::string> ListedEntries(DIR* listing, std::string_view suffix) {
    std::vector<std::string> names;
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !name.ends_with(suffix))
            continue;
        names.emplace_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListFolderEntries(const std::string& folder, std::string_view suffix) {
    return ListedEntries(::opendir(folder.c_str()), suffix);
}

std::FILE* OpenPrivateFileForAppend(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // The checks run on the opened file. Another user's file or a non-regular file is refused, and
    // the user's own file with another mode is narrowed to 0600.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    // On success fdopen takes over the descriptor and fclose will close it; on failure it is
    // closed here.
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace krel
