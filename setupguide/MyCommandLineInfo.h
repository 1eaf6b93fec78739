#pragma once

// The setup wizard's command line. Switches preset the wizard's answers:
//   CloseExistingInstanceAndExit   close the running main program and end
//   DoNotCloseExistingInstance     neither close nor start the main program
//   Balloon=, Proxy=, EnabledClients=, DisabledClients=, StartedClients=, NotStartedClients=,
//   AutoConfClients=, NotAutoConfClients=   values (the last of a repeated switch counts)
// A word starting with "-" or "--" is a switch; one starting with "/" only when a known switch
// follows, so that an absolute path stays a path. The first other word is the main program to
// start at the end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

class CMyCommandLineInfo {
public:
    CMyCommandLineInfo() = default;
    // The Proxy value may hold a password: it is wiped.
    ~CMyCommandLineInfo();
    CMyCommandLineInfo(const CMyCommandLineInfo&) = delete;
    CMyCommandLineInfo& operator=(const CMyCommandLineInfo&) = delete;

    // Reads the words after the program's name.
    void Parse(const std::vector<std::string>& words);
    // One word, without its switch prefix when isSwitch.
    void ParseParam(std::string_view param, bool isSwitch);
    // True when the word (without prefix) is a switch of this program.
    [[nodiscard]] static bool IsKnownSwitch(std::string_view word);
    // Where the password of each Proxy switch starts (what follows its fourth comma), so that
    // the caller can overwrite it in the process's own arguments: (word index, offset) pairs.
    [[nodiscard]] static std::vector<std::pair<std::size_t, std::size_t>>
    PasswordPositions(const std::vector<std::string>& words);

    [[nodiscard]] bool CloseAndExit() const { return m_closeAndExit; }
    [[nodiscard]] bool DoNotClose() const { return m_doNotClose; }
    // A value switch was given (even with an empty value).
    [[nodiscard]] bool AnyValueSwitch() const { return m_anyValueSwitch; }
    [[nodiscard]] const std::string& Balloon() const { return m_balloon; }
    [[nodiscard]] const std::string& Proxy() const { return m_proxy; }
    [[nodiscard]] const std::string& EnabledClients() const { return m_enabledClients; }
    [[nodiscard]] const std::string& DisabledClients() const { return m_disabledClients; }
    [[nodiscard]] const std::string& StartedClients() const { return m_startedClients; }
    [[nodiscard]] const std::string& NotStartedClients() const { return m_notStartedClients; }
    [[nodiscard]] const std::string& AutoConfClients() const { return m_autoConfClients; }
    [[nodiscard]] const std::string& NotAutoConfClients() const { return m_notAutoConfClients; }
    // True when none of the six client lists holds anything.
    [[nodiscard]] bool NoClientLists() const;
    // The main program to start at the end; empty when none was named.
    [[nodiscard]] const std::string& FileName() const { return m_fileName; }

private:
    bool m_closeAndExit = false;
    bool m_doNotClose = false;
    bool m_anyValueSwitch = false;
    std::string m_balloon;
    std::string m_proxy;
    std::string m_enabledClients;
    std::string m_disabledClients;
    std::string m_startedClients;
    std::string m_notStartedClients;
    std::string m_autoConfClients;
    std::string m_notAutoConfClients;
    std::string m_fileName;
    bool m_hasFileName = false;
};

// The index-th (from 0) comma-separated field of the text, trimmed of white space; nullopt when
// the text has fewer fields.
[[nodiscard]] std::optional<std::string> GetListField(std::string_view text, std::size_t index);
// The index of the first field equal to the name (case ignored), or -1.
[[nodiscard]] int FindListItem(std::string_view list, std::string_view name);

} // namespace krel
