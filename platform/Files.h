#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Whole-file reads and writes for the files the system keeps or is handed: key files, language
// packs and the sealing key of the secure storage. Reads are bounded; writes never leave a
// half-written file behind.

enum class FileStatus {
    Ok,
    Missing,    // no such file
    CannotOpen, // exists but cannot be opened (permissions, a folder, a device...)
    TooLarge,   // longer than the cap
    ReadError,  // an I/O error while reading
    BadMode,    // a private file readable or writable by others, or not 0600
    NotOwned,   // a private file that belongs to another user
    Exists,     // CreatePrivateFileOnce: the file was already there
    WriteError, // creating, writing, flushing or renaming failed
};

// Reads a regular file of at most maxBytes bytes into out (with every byte, NUL included).
// Anything that is not a regular file is refused (CannotOpen) so that a device or a pipe can
// never stall the reader. errorNumber, when given, receives the system's error number.
[[nodiscard]] FileStatus ReadFileCapped(const std::string& path, std::size_t maxBytes,
                                        std::string& out, int* errorNumber = nullptr);

// Who may change a file or folder: the user id of its owner and its permission bits (07777).
struct FileOwnership {
    uint32_t owner = 0;
    uint32_t mode = 0;
};

// ReadFileCapped that also gives the owner and permission bits of the very file whose bytes it
// read (taken from the open file, so a file swapped under the name cannot split the two).
[[nodiscard]] FileStatus ReadFileCapped(const std::string& path, std::size_t maxBytes,
                                        std::string& out, FileOwnership& ownership,
                                        int* errorNumber = nullptr);

// The owner and permission bits of a file or folder (a symbolic link is followed); nothing when
// it cannot be examined (errorNumber, when given, says why).
[[nodiscard]] std::optional<FileOwnership> OwnershipOf(const std::string& path,
                                                       int* errorNumber = nullptr);

// The user id the process acts as on files.
[[nodiscard]] uint32_t EffectiveUserId();

// Writes the data to a new temporary file in the same folder (created with the given mode),
// flushes it to disk and renames it over path, so that a crash leaves either the old file or
// the new one, never a mixture.
[[nodiscard]] FileStatus WriteFileAtomically(const std::string& path, std::string_view data,
                                             unsigned mode = 0644, int* errorNumber = nullptr);

// A private file of the user: a regular file (never followed through a symbolic link) that
// belongs to the current user and has mode 0600 exactly. Anything else is refused with
// BadMode, NotOwned or CannotOpen; a missing file gives Missing.
[[nodiscard]] FileStatus ReadPrivateFile(const std::string& path, std::size_t maxBytes,
                                         std::string& out, int* errorNumber = nullptr);

// Creates a private file (mode 0600) holding the data, unless a file of that name exists
// already (Exists, the file left as it was). The data is complete on disk before the name
// appears, so a concurrent reader never sees a partial file.
[[nodiscard]] FileStatus CreatePrivateFileOnce(const std::string& path, std::string_view data,
                                               int* errorNumber = nullptr);

// The names (not paths) of the entries of a folder whose names end with the suffix, in byte
// order of the names; empty when the folder cannot be read. "." and ".." are never listed.
[[nodiscard]] std::vector<std::string> ListFolderEntries(const std::string& folder,
                                                         std::string_view suffix);

// Opens a private file of the user for appending (a log): created with mode 0600 when missing,
// never followed through a symbolic link, set back to 0600 when its mode grew; a file that is
// not a regular file of the current user is refused. Null when it cannot be opened. The caller
// closes it with fclose.
[[nodiscard]] std::FILE* OpenPrivateFileForAppend(const std::string& path);

} // namespace krel
