/*
 * Follows a path one name at a time from the root, using openat with O_NOFOLLOW and judging each
 * folder by its open descriptor. A symbolic link is resolved by putting its target's names in
 * front of the names still to follow. Way holds the stack of open folder descriptors, shared
 * between copies, together with their names, and rebuilds the reached path from those names. Open
 * starts a Way at the root and follows it to a folder. Each ReadFile copies that Way, follows it
 * on to the file, checks the size cap, and hands the open descriptor to a reading function.
 */
#include "platform/TrustedFolder.h"

#include "platform/Descriptor.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

// As many symbolic links as the system itself follows on one way.
constexpr int kMaxLinks = 40;

// With Folder, every name must lead to a folder. With File, the last name must be a regular file
// and the names before it folders.
enum class Goal { Folder, File };

// The names of a path, without the empty ones that leading, doubled or trailing slashes make.
std::deque<std::string> NamesOf(std::string_view path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    // start moves past each slash, and only non-empty parts are kept: "/a//b/" gives "a" and "b".
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

FileOwnership OwnershipFrom(const struct stat& st) {
    // Mask 07777 keeps the setuid, setgid and sticky bits with the permissions and drops the file
    // type bits.
    return {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode & 07777)};
}

WayProblem Problem(WayProblem::Kind kind, std::string path, int error = 0) {
    WayProblem problem;
    problem.kind = kind;
    problem.path = std::move(path);
    problem.errorNumber = error;
    return problem;
}

// What an open that failed with the error means for the way.
WayProblem OpenProblem(std::string path, int error) {
    // ENOENT becomes Missing; every other error, EAGAIN and ENAMETOOLONG included, becomes
    // CannotOpen.
    return Problem(error == ENOENT ? WayProblem::Kind::Missing : WayProblem::Kind::CannotOpen,
                   std::move(path), error);
}

WayProblem Refusal(std::string path, bool folder, const struct stat& st) {
    WayProblem problem = Problem(WayProblem::Kind::Untrusted, std::move(path));
    problem.folder = folder;
    problem.ownership = OwnershipFrom(st);
    return problem;
}

// The text of the symbolic link opened (without following it) as fd.
bool ReadLink(int fd, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        // With an empty path, readlinkat reads the link opened as fd itself.
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0)
            return false;
        // readlinkat truncates without saying so, so only a result shorter than the buffer is
        // known to be whole.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return true;
        }
        // The buffer doubles from 256; after the attempt at 65536, nine attempts in all, a target
        // that still fills the buffer is given up.
        if (buffer.size() >= 65536) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

// The open folders from the root to the one reached, each judged when it was opened. A copy
// shares the descriptors, so that a file's way can go on from the folder's without opening the
// folders before it again.
class CTrustedFolder::Way {
public:
    // Opens and judges the root.
    std::optional<WayProblem> Start(const WayJudge& judge) {
        // An O_PATH descriptor is enough for fstat and as the base for openat, and needs no read
        // permission.
        Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (root.Get() < 0 || ::fstat(root.Get(), &st) != 0)
            return OpenProblem("/", errno);
        if (!judge(OwnershipFrom(st)))
            return Refusal("/", true, st);
        // The root is the only entry with an empty name, at index 0; Path, PathWith, Last and
        // BackToRoot rely on that entry being there.
        m_folders.assign(1, {std::make_shared<Descriptor>(std::move(root)), {}});
        return std::nullopt;
    }

    // Follows the names from the last folder: to a folder, which becomes the last one, or to a
    // regular file, which is opened for reading (file, with its status in st and its path as
    // reached in reached).
    std::optional<WayProblem> Follow(std::deque<std::string> pending, Goal goal,
                                     const WayJudge& judge, Descriptor& file, struct stat& fileStat,
                                     std::string& reached) {
        // Links are counted over the whole follow, links inside link targets included; the 41st
        // link gives TooManyLinks.
        int links = 0;
        while (!pending.empty()) {
            const std::string name = std::move(pending.front());
            pending.pop_front();
            if (name == ".")
                continue;
            // ".." pops the last folder but never the root, so "/.." stays at "/". A link itself
            // is never pushed, so ".." in its target goes back from the link's folder.
            if (name == "..") {
                if (m_folders.size() > 1)
                    m_folders.pop_back();
                continue;
            }
            // last is taken after the pop, so it holds only when no names remain, names added by
            // links included.
            const bool last = pending.empty();
            const std::string path = PathWith(name);
            // With O_PATH and O_NOFOLLOW a link is opened as itself, which lets the fstat below
            // see S_ISLNK.
            Descriptor entry(::openat(Last(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (entry.Get() < 0 || ::fstat(entry.Get(), &st) != 0)
                return OpenProblem(path, errno);
            if (S_ISLNK(st.st_mode)) {
                // Followed in its place: what it leads to is judged as the way goes on.
                std::string target;
                if (++links > kMaxLinks)
                    return Problem(WayProblem::Kind::TooManyLinks, path);
                if (!ReadLink(entry.Get(), target))
                    return OpenProblem(path, errno);
                if (target.empty())
                    return OpenProblem(path, ENOENT);
                const std::deque<std::string> names = NamesOf(target);
                // If "a/l/b" is followed and l leads to "x/y", then "x", "y", "b" remain, followed
                // from a's folder.
                pending.insert(pending.begin(), names.begin(), names.end());
                // An absolute target starts again from the root, which stays open and was judged
                // already.
                if (target.front() == '/')
                    m_folders.resize(1);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // A folder as the last name, when a file is wanted, is NotAFile with folder set.
                if (last && goal == Goal::File) {
                    WayProblem problem = Problem(WayProblem::Kind::NotAFile, path);
                    problem.folder = true;
                    return problem;
                }
                if (!judge(OwnershipFrom(st)))
                    return Refusal(path, true, st);
                m_folders.push_back({std::make_shared<Descriptor>(std::move(entry)), name});
                continue;
            }
            // A regular file, device or pipe met before the last name, or any non-folder when a
            // folder is wanted, gives NotAFolder.
            if (!last || goal == Goal::Folder)
                return Problem(WayProblem::Kind::NotAFolder, path);
            if (!S_ISREG(st.st_mode))
                return Problem(WayProblem::Kind::NotAFile, path);
            // The file looked at, opened for reading; only the owner of its folder (who passed
            // the judgement) could have put another one in its place meanwhile.
            Descriptor opened(
                ::openat(Last(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat openedStat {};
            if (opened.Get() < 0 || ::fstat(opened.Get(), &openedStat) != 0)
                return OpenProblem(path, errno);
            // The second openat goes by name and could meet another file than the one checked
            // above. Different device or inode numbers report it as CannotOpen with EAGAIN.
            if (openedStat.st_dev != st.st_dev || openedStat.st_ino != st.st_ino)
                return OpenProblem(path, EAGAIN);
            // The judgement uses the status of the descriptor whose bytes will be read.
            if (!judge(OwnershipFrom(openedStat)))
                return Refusal(path, false, openedStat);
            file = std::move(opened);
            fileStat = openedStat;
            reached = path;
            return std::nullopt;
        }
        // The names ran out on a folder, as with "x/.." or a last link that leads to a folder.
        // When a file is wanted, the folder reached is reported as NotAFile.
        if (goal == Goal::File) {
            WayProblem problem = Problem(WayProblem::Kind::NotAFile, Path());
            problem.folder = true;
            return problem;
        }
        return std::nullopt;
    }

    void BackToRoot() { m_folders.resize(1); }
    int Last() const { return m_folders.back().fd->Get(); }

    // The names after the root are joined: root, "a", "b" gives "/a/b", and the root alone gives
    // "/".
    std::string Path() const {
        if (m_folders.size() == 1)
            return "/";
        std::string path;
        for (std::size_t i = 1; i < m_folders.size(); ++i)
            path += "/" + m_folders[i].name;
        return path;
    }
    std::string PathWith(std::string_view name) const {
        // At the root, Path() would give "/" and then a second slash; starting empty gives
        // "/name".
        std::string path = m_folders.size() == 1 ? std::string() : Path();
        path += '/';
        path += name;
        return path;
    }

private:
    // Because fd is shared, copies of a Way use the same descriptors, and each descriptor is
    // closed with the last Way that holds it.
    struct Folder {
        std::shared_ptr<const Descriptor> fd;
        std::string name; // in the folder before it; empty for the root
    };
    // m_folders is never empty after a successful Start.
    std::vector<Folder> m_folders;
};

CTrustedFolder::CTrustedFolder(std::unique_ptr<Way> way, WayJudge judge)
    : m_way(std::move(way)), m_judge(std::move(judge)) {}

CTrustedFolder::~CTrustedFolder() = default;

std::unique_ptr<CTrustedFolder> CTrustedFolder::Open(const std::string& path, WayJudge judge,
                                                     WayProblem& problem) {
    // An empty path is Missing, with ENOENT.
    if (path.empty()) {
        problem = OpenProblem(path, ENOENT);
        return nullptr;
    }
    std::string absolute = path;
    if (absolute.front() != '/') {
        // getcwd with a null buffer and size 0 allocates a buffer of the needed size, which is
        // freed below.
        char* const working = ::getcwd(nullptr, 0);
        if (working == nullptr) {
            problem = OpenProblem(path, errno);
            return nullptr;
        }
        // For the working folder "/w" and the path "c/../d", this gives "/w/c/../d"; ".." is
        // resolved name by name during the follow.
        absolute = std::string(working) + "/" + path;
        std::free(working);
    }
    auto way = std::make_unique<Way>();
    if (auto refused = way->Start(judge)) {
        problem = std::move(*refused);
        return nullptr;
    }
    // The file outputs are unused when the follow ends at a folder.
    Descriptor none;
    struct stat unused {};
    std::string reached;
    if (auto refused = way->Follow(NamesOf(absolute), Goal::Folder, judge, none, unused, reached)) {
        problem = std::move(*refused);
        return nullptr;
    }
    return std::unique_ptr<CTrustedFolder>(new CTrustedFolder(std::move(way), std::move(judge)));
}

std::string CTrustedFolder::Path() const {
    return m_way->Path();
}

std::vector<std::string> CTrustedFolder::Entries(std::string_view suffix) const {
    // "." is opened again for reading, relative to the O_PATH descriptor, because the listing
    // needs a readable descriptor.
    Descriptor folder(::openat(m_way->Last(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return {};
    DIR* const listing = ::fdopendir(folder.Get());
    // Once fdopendir succeeds, the listing closes the descriptor. When it fails, folder still owns
    // the descriptor and closes it.
    if (listing != nullptr)
        (void)folder.Release(); // the listing owns it now
    return ListedEntries(listing, suffix);
}

std::optional<WayProblem> CTrustedFolder::ReadFile(std::string_view name, std::size_t maxBytes,
                                                   std::string& out,
                                                   FileOwnership& ownership) const {
    // The size from fstat is passed on to ReadDescriptor; the piecewise reader below does not use
    // it.
    return Read(name, maxBytes, ownership, [&](int fd, std::size_t size, int& error) {
        return ReadDescriptor(fd, maxBytes, out, &error, size);
    });
}

std::optional<WayProblem>
CTrustedFolder::ReadFile(std::string_view name, std::size_t maxBytes,
                         const std::function<bool(std::string_view)>& consume,
                         FileOwnership& ownership) const {
    return Read(name, maxBytes, ownership, [&](int fd, std::size_t, int& error) {
        return ReadDescriptorInPieces(fd, maxBytes, consume, &error);
    });
}

std::optional<WayProblem> CTrustedFolder::Read(
    std::string_view name, std::size_t maxBytes, FileOwnership& ownership,
    const std::function<FileStatus(int fd, std::size_t size, int& error)>& read) const {
    // The copy shares the descriptors, so following the file's names neither reopens nor changes
    // the folder's own way. ".." in the name can go above the folder, up to the root.
    Way way = *m_way;
    if (name.starts_with('/'))
        way.BackToRoot();
    Descriptor file;
    struct stat st {};
    std::string path;
    if (auto refused = way.Follow(NamesOf(name), Goal::File, m_judge, file, st, path))
        return refused;
    ownership = OwnershipFrom(st);
    // The cap is checked against the size from fstat before any byte is read. The readers also get
    // maxBytes, and their TooLarge result maps to Kind TooLarge.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return Problem(WayProblem::Kind::TooLarge, path, EFBIG);
    int error = 0;
    switch (read(file.Get(), static_cast<std::size_t>(st.st_size), error)) {
    case FileStatus::Ok:
        return std::nullopt;
    case FileStatus::TooLarge:
        return Problem(WayProblem::Kind::TooLarge, path, error);
    // Every other status becomes ReadError.
    default:
        return Problem(WayProblem::Kind::ReadError, path, error);
    }
}

} // namespace krel
