#pragma once

// The program's command line: a mode (at most one command) and the options, read from the
// words after the program's name. A word starting with "-" is a switch; a word starting with
// "/" is a switch only when it names a command or a known option (so that an absolute path is
// taken as the file to open). The first other word is the file to open.
//
// After the program-wide objects exist (or, for the wipe commands, instead of them), the
// application object runs the mode's action: wiping stored data, or generating a key pair
// without the desktop interface.

#include "foundation/Attributes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class CKrelCommandLine {
public:
    enum Mode : int32_t {
        ModeNone = 0,
        ModeSyntaxError = 1,
        ModeHelp = 2,
        ModeCloseExistingInstanceAndExit = 3,
        ModeGenerateKey = 4,
        ModeWipeKeyring = 5,
        ModeWipeSettings = 6,
        ModeWipeLogs = 7,
        ModeWipeAll = 8,
        // Imports the PKCS #12 file named on the command line into the certificate plug-in's
        // private store.
        ModeImportPKCS12 = 9,
    };
    // What the program does with its window once started.
    enum class ShellCommand { FileNew, FileOpen };

    // Options read by the application object and the key generation.
    static constexpr const char* kOptionCloseExistingInstance = "CloseExistingInstance";
    static constexpr const char* kOptionForceGUI = "ForceGUI";
    static constexpr const char* kOptionName = "name";
    static constexpr const char* kOptionAccount = "account";
    static constexpr const char* kOptionPassword = "password";
    static constexpr const char* kOptionService = "service";
    static constexpr const char* kOptionKeyType = "key-type";
    static constexpr const char* kOptionKeySize = "key-size";

    CKrelCommandLine() = default;
    // Wipes the password option.
    ~CKrelCommandLine();
    CKrelCommandLine(const CKrelCommandLine&) = delete;
    CKrelCommandLine& operator=(const CKrelCommandLine&) = delete;

    // Reads the words after the program's name.
    void Parse(const std::vector<std::string>& words);
    // One word, without its switch prefix when isSwitch; isLast marks the last word.
    void ParseParam(std::string_view param, bool isSwitch, bool isLast);

    Mode GetMode() const { return m_mode; }
    const CAttributes& GetOptions() const { return m_options; }
    bool HasOption(const char* name) const { return m_options.Has(name); }
    const std::string& FileName() const { return m_fileName; }
    ShellCommand GetShellCommand() const { return m_shellCommand; }

    // True when the word, without its prefix, names a command or a known option (for a word
    // with "=", the text before the first "=").
    static bool IsKnownSwitch(std::string_view word);

    // The usage text, line by line, each line ending with a line feed; the first line says
    // "Syntaxe error" when error is set.
    static std::string UsageText(bool error);

    // Overwrites the password given on the command line and forgets it.
    void WipePassword() { m_options.Wipe(kOptionPassword); }

    enum class ActionResult {
        Done,
        UnknownKeyType,  // no scheme of that type and size: the usage box with the error line
        KeyNotGenerated, // the scheme failed to make a key pair
        KeyNotSaved,     // the key could not be written to the keyring
        ImportFailed,    // the PKCS #12 file was not imported (ActionMessage says why)
    };
    // Runs the mode's action: the wipes, the key generation into the keyring (which needs the
    // program-wide settings for the keyring's storage choice), or the import of a PKCS #12
    // file (its password from the password option, else read from standard input: typed on a
    // terminal without echo). Wipes do not report failures; nothing follows symbolic links.
    // The password is wiped afterwards.
    [[nodiscard]] ActionResult RunCommandLineAction();
    // What the last action has to tell the user (the import's report); empty when nothing.
    const std::string& ActionMessage() const { return m_actionMessage; }

private:
    void SetMode(Mode mode);
    ActionResult GenerateKey();
    ActionResult ImportPkcs12();
    void ParseLast(bool isLast);

    Mode m_mode = ModeNone;
    CAttributes m_options;
    std::string m_fileName;
    std::string m_actionMessage;
    ShellCommand m_shellCommand = ShellCommand::FileNew;
};

class BaseAsymCipherEntry;
class AsymmetricCipherList;

// The scheme and sizes a key of the command line is generated with: the first scheme of the
// type (case ignored) whose key size equals the asked size, or any size when none is asked.
// A scheme without sizes of its own (two-key RSA, elliptic curves, ElGamal) takes the asked
// size where it has one it can generate: elliptic curves 256 or 521 (GF(p)) and 283 or 571
// (GF(2^n)); ElGamal's DSA key 1024, 2048 (also when none is asked) or 3072; the RSA keys of
// a two-key scheme 1024 to 4096 in steps of 1024 (2048 when none is asked).
struct GenerationChoice {
    const BaseAsymCipherEntry* entry = nullptr; // null: no such type or size
    int keyBits = 0;                            // 0: the scheme's own
    int signatureKeyBits = 0;
};
[[nodiscard]] GenerationChoice ChooseGenerationScheme(const AsymmetricCipherList& list,
                                                      std::string_view type, uint32_t size);

// The words of a command line that a password option holds (after "password="), so that the
// caller can overwrite them in the process's own argument memory; (word index, offset) pairs.
std::vector<std::pair<std::size_t, std::size_t>>
PasswordPositions(const std::vector<std::string>& words);

} // namespace krel
