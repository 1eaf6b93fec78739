#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace krel {

// A shared object loaded from bytes the caller holds in memory, never from a path: the bytes
// are copied into an anonymous memory file, the file is sealed (no write, grow or shrink, no
// further seals), and the dynamic loader maps that file. Whatever happens to the file the
// bytes were read from - replaced, rewritten, renamed - the code that runs is the code the
// caller checked.
//
// A system may forbid code in memory files (vm.memfd_noexec = 2). The bytes then go into an
// unnamed file in the user's private runtime folder (RuntimeFolder(): the user's own, closed to
// everyone else), which no name ever leads to and which nobody holds open for writing once it
// is written (its mode 0500); it goes when the process ends. Where that cannot be done either (no
// runtime folder, a file system that forbids code), the load fails and the error says why.
//
// A loaded object is never unmapped: releasing the library drops the reference, and its code
// stays until the process ends (its static destructors run then). So nothing it made - an
// object still held somewhere, a registration, a never-freed singleton of a library it linked -
// can point into unmapped memory. The memory file stays open for as long: the loader knows the
// object by its "/proc/self/fd/N" name and its file identity, and a closed descriptor whose
// number or file is reused would make a later load find the earlier object instead of mapping
// the new one. That costs one descriptor per load.
//
// Symbols are resolved at load time (a missing one fails the load) and are not made
// available to other objects.
class CSharedLibrary {
public:
    // An image being written, piece by piece, into the file it is loaded from (the memory file,
    // or the private file where memory files may not hold code), so that a caller reading it
    // from somewhere never holds the whole image in memory itself.
    class CImage {
    public:
        // A new empty image. name labels the memory file (it shows in /proc/PID/maps); null on
        // failure, with the reason in error when given.
        [[nodiscard]] static std::unique_ptr<CImage> Create(std::string_view name,
                                                            std::string* error = nullptr);
        ~CImage();
        CImage(const CImage&) = delete;
        CImage& operator=(const CImage&) = delete;

        // Appends the bytes; false when they cannot be written (error, when given, says why),
        // or once the image is complete.
        bool Append(std::string_view bytes, std::string* error = nullptr);

        // Ends the writing: the memory file is sealed, the private file is opened again
        // read-only and its writable descriptor closed, so that the image can no longer change.
        // Load does it when the caller has not; a caller that reads the image on a thread of
        // its own does it there, since sealing waits for every processor to hand back the
        // file's pages it still lists (a fraction of a millisecond). False on failure (error,
        // when given, says why): the image cannot then be loaded.
        bool Complete(std::string* error = nullptr);

    private:
        friend class CSharedLibrary;
        CImage(int fd, bool memoryFile) : m_fd(fd), m_memoryFile(memoryFile) {}
        int m_fd;
        bool m_memoryFile;
        bool m_complete = false;
    };

    // Loads a complete image, which it takes (see the class comment); on failure the result is
    // null and error, when given, receives the loader's reason.
    [[nodiscard]] static std::unique_ptr<CSharedLibrary> Load(std::unique_ptr<CImage> image,
                                                              std::string* error = nullptr);

    // Loads the image. name labels the memory file (it shows in /proc/PID/maps); on failure
    // the result is null and error, when given, receives the loader's reason.
    [[nodiscard]] static std::unique_ptr<CSharedLibrary>
    LoadFromImage(std::string_view image, std::string_view name, std::string* error = nullptr);

    // Loads a part of the program itself from its installed file (not a plug-in: nothing is
    // checked). Its undefined symbols are resolved from the program. Null on failure, with the
    // loader's reason in error when given.
    [[nodiscard]] static std::unique_ptr<CSharedLibrary>
    LoadProgramPart(const std::string& path, std::string* error = nullptr);

    // Loads a library of the system by its file name ("libcurl.so.4"), searched where the
    // dynamic loader searches, for code that needs it only on some paths. Null on failure, with
    // the loader's reason in error when given.
    [[nodiscard]] static std::unique_ptr<CSharedLibrary>
    LoadSystemLibrary(const std::string& name, std::string* error = nullptr);

    // Drops the reference; the code stays mapped (see above).
    ~CSharedLibrary();
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    // The address of an exported symbol, null when the object does not export it.
    [[nodiscard]] void* Symbol(const char* name) const;

    // An exported function of the given type, null when absent.
    template <typename Function>
    [[nodiscard]] Function* FindFunction(const char* name) const {
        return reinterpret_cast<Function*>(Symbol(name));
    }
    // Sets function to the exported function of that name (null when absent); true when found.
    // A table of a library's functions is filled with one call per entry.
    template <typename Function>
    bool FindFunction(Function*& function, const char* name) const {
        function = FindFunction<Function>(name);
        return function != nullptr;
    }

    // A table of a system library's functions, for code that loads the library on first use:
    // Api holds the library as `library` and one pointer per function, and fill(api, find)
    // calls find(api.pointer, "name") for each of them. Null when the library cannot be loaded
    // or lacks one of the functions.
    template <typename Api, typename Fill>
    [[nodiscard]] static std::unique_ptr<Api> LoadFunctionTable(const std::string& name,
                                                                Fill fill) {
        auto api = std::make_unique<Api>();
        api->library = LoadSystemLibrary(name);
        if (!api->library)
            return nullptr;
        const CSharedLibrary& library = *api->library;
        bool complete = true;
        const auto find = [&](auto& function, const char* symbol) {
            complete = library.FindFunction(function, symbol) && complete;
        };
        fill(*api, find);
        return complete ? std::move(api) : nullptr;
    }

private:
    explicit CSharedLibrary(void* handle) : m_handle(handle) {}

    void* m_handle;
};

} // namespace krel
