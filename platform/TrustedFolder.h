#pragma once

// A folder, and files in it, reached along a way that nobody but the trusted owners can change,
// as OpenSSH's strict modes check the files it trusts: the root, every folder passed through,
// every folder that a symbolic link on the way leads into, and what is opened at the end must
// pass a judgement of their owner and permission bits. Whoever may write to any of them could
// otherwise put other code or data in the place of what was checked.

#include "platform/Files.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Whether a folder or file met on a way may be trusted, from its owner and permission bits.
using WayJudge = std::function<bool(const FileOwnership&)>;

// Why a way could not be followed to its end, or what on it the judgement refused.
struct WayProblem {
    enum class Kind {
        Untrusted,    // a folder on the way, or what is opened at its end, was refused
        Missing,      // a name on the way does not exist (a link that leads nowhere included)
        CannotOpen,   // a folder or the file could not be opened (errorNumber says why)
        NotAFolder,   // a name on the way, or the folder asked for, is no folder
        NotAFile,     // the file asked for is a folder, a device, a pipe...
        TooManyLinks, // more symbolic links on one way than the system follows (40)
        TooLarge,     // the file is longer than the cap
        ReadError,    // reading the open file failed (errorNumber says why)
    };
    Kind kind = Kind::Untrusted;
    // The folder or file concerned, as it was reached: every symbolic link before it resolved.
    std::string path;
    bool folder = false;     // Untrusted, NotAFile: whether path is a folder
    FileOwnership ownership; // Untrusted: what the judgement saw
    int errorNumber = 0;     // CannotOpen, ReadError
};

// A folder opened by following its path from the root one name at a time. Each folder is opened
// relative to the one before it, never through a symbolic link: a link's target is read and
// followed in its place (from the root when it is absolute, else from the link's folder, ".."
// going back to the folder before). Each folder is judged by what was opened (its descriptor's
// owner and mode), so a name swapped between the check and the use cannot split the two. The
// whole way stays open for the folder's life: its entries are listed and its files read through
// it, and a link in it is followed as on the way to it.
class CTrustedFolder {
public:
    // Opens the folder at path (from the working folder when relative). Null, with the problem,
    // when the way cannot be followed or the judgement refuses the root, a folder on the way or
    // the folder itself.
    [[nodiscard]] static std::unique_ptr<CTrustedFolder> Open(const std::string& path,
                                                              WayJudge judge, WayProblem& problem);
    ~CTrustedFolder();
    CTrustedFolder(const CTrustedFolder&) = delete;
    CTrustedFolder& operator=(const CTrustedFolder&) = delete;

    // The folder as it was reached, every link on the way resolved.
    [[nodiscard]] std::string Path() const;

    // The names (not paths) of the folder's entries that end with the suffix, in byte order of
    // the names; "." and ".." never. Empty when the folder cannot be read.
    [[nodiscard]] std::vector<std::string> Entries(std::string_view suffix) const;

    // Reads the regular file of that name in the folder, of at most maxBytes bytes, with every
    // byte. A symbolic link is followed as on the way to the folder, and every folder it leads
    // into and the file itself must pass the judgement (the file's owner and mode are those of
    // the open file whose bytes are read, given in ownership). Opened without waiting, so a
    // named pipe cannot stall the reader. Nothing when it was read; else why not.
    [[nodiscard]] std::optional<WayProblem> ReadFile(std::string_view name, std::size_t maxBytes,
                                                     std::string& out,
                                                     FileOwnership& ownership) const;
    // The same, the bytes handed to consume in pieces, in order, as they are read (never the
    // whole file in memory at once); consume returning false stops the read, which then counts
    // as done. A read that fails or finds more than maxBytes gives its problem after the pieces
    // before it were handed on.
    [[nodiscard]] std::optional<WayProblem>
    ReadFile(std::string_view name, std::size_t maxBytes,
             const std::function<bool(std::string_view)>& consume, FileOwnership& ownership) const;

private:
    // The folders from the root to this one, open (TrustedFolder.cpp).
    class Way;

    CTrustedFolder(std::unique_ptr<Way> way, WayJudge judge);

    // Follows the way to the file, judges it, and reads it with read (its descriptor and size).
    std::optional<WayProblem>
    Read(std::string_view name, std::size_t maxBytes, FileOwnership& ownership,
         const std::function<FileStatus(int fd, std::size_t size, int& error)>& read) const;

    std::unique_ptr<Way> m_way;
    WayJudge m_judge;
};

} // namespace krel
