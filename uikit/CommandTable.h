#pragma once

#include "uikit/BCGKeyHelper.h"

#include <optional>
#include <string>
#include <vector>

namespace krel {

// What a command looks like right now: the answer of its target before a menu opens or a
// toolbar is refreshed.
struct CommandState {
    int id = 0;
    bool enabled = true;
    bool checked = false;
    // A new caption for the command's menu entries, when the target sets one.
    std::optional<std::string> text;
};

// The receiver of commands: the main window, a view, a plug-in. Menus and toolbars ask it for
// each command's state before they show it, and hand it the command the user chose.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the command was handled.
    virtual bool OnCommand(int id) = 0;
    // Fills in the state; the default leaves the command enabled and unchecked.
    virtual void OnUpdateCommand(CommandState& /*state*/) {}
};

// The two parts of a command's text: the status-bar prompt (up to the first line feed) and the
// tool tip (the part after it, cut to 80 characters).
struct CommandPrompt {
    std::string prompt;
    std::string toolTip;
};
[[nodiscard]] CommandPrompt SplitCommandText(const std::string& text);
// The prompt and tool tip of a command id, from its text of the same id. A plug-in's command
// (an id the command-id map handed out) has its texts in the plug-in's string table: its own
// id is looked up while its module is current.
[[nodiscard]] CommandPrompt CommandPromptFor(int id);

// The table of commands of one window: its accelerator keys.
class CCommandTable {
public:
    CCommandTable() = default;
    explicit CCommandTable(std::vector<Accelerator> accelerators)
        : m_accelerators(std::move(accelerators)) {}

    void Add(const Accelerator& accelerator) { m_accelerators.push_back(accelerator); }
    [[nodiscard]] const std::vector<Accelerator>& Accelerators() const { return m_accelerators; }
    // The first accelerator bound to the command, or null.
    [[nodiscard]] const Accelerator* AcceleratorFor(int command) const;
    // The command bound to a key with these modifiers (kAccelVirtualKey included in flags for a
    // virtual key); 0 when none.
    [[nodiscard]] int CommandForKey(uint8_t flags, uint16_t key) const;

private:
    std::vector<Accelerator> m_accelerators;
};

} // namespace krel
