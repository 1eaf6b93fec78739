/*
 * Turns the words after the program's name into a mode, options and a file name, then runs that
 * mode's action. Parse decides for each word whether it is a switch; ParseParam records a command
 * through SetMode, an option in m_options, or the first plain word as the file name; and ParseLast
 * switches the shell command to FileOpen once the last word is read and a file was named.
 * RunCommandLineAction performs the wipes or hands off to GenerateKey or ImportPkcs12, and a guard
 * wipes the password on every return. ChooseGenerationScheme picks the scheme and sizes for a
 * generated key, and PasswordPositions locates password text inside the raw words.
 */
#include "app/KrelCommandLine.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KrelKey.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/Utilities.h"
#include "pkikeyring/Pkcs12Import.h"
#include "platform/FileTree.h"
#include "platform/PasswordInput.h"
#include "platform/Paths.h"
#include "platform/SecureWipe.h"

#include <array>
#include <chrono>

namespace krel {
namespace {

// A command's word and the mode it sets.
struct Command {
    const char* name;
    CKrelCommandLine::Mode mode;
};
// Scanned in order by FindCommand, with names compared through NamesEqual.
constexpr std::array kCommands{
    Command{"CloseExistingInstanceAndExit", CKrelCommandLine::ModeCloseExistingInstanceAndExit},
    Command{"help", CKrelCommandLine::ModeHelp},
    Command{"gen-key", CKrelCommandLine::ModeGenerateKey},
    Command{"WipeAll", CKrelCommandLine::ModeWipeAll},
    Command{"WipeKeyring", CKrelCommandLine::ModeWipeKeyring},
    Command{"WipeLogs", CKrelCommandLine::ModeWipeLogs},
    Command{"WipeSettings", CKrelCommandLine::ModeWipeSettings},
    Command{"ImportPKCS12", CKrelCommandLine::ModeImportPKCS12},
};
// Consulted only for words starting with "/": a "-" word is a switch whatever name it carries, so
// any option name is stored then.
constexpr std::array kKnownOptions{
    CKrelCommandLine::kOptionCloseExistingInstance,
    CKrelCommandLine::kOptionForceGUI,
    CKrelCommandLine::kOptionName,
    CKrelCommandLine::kOptionAccount,
    CKrelCommandLine::kOptionPassword,
    CKrelCommandLine::kOptionService,
    CKrelCommandLine::kOptionKeyType,
    CKrelCommandLine::kOptionKeySize,
};

// Returns null for an option or an unknown word; "help=1" matches no command, so it is stored as
// an option named "help".
const Command* FindCommand(std::string_view word) {
    for (const Command& command : kCommands)
        if (NamesEqual(word, command.name))
            return &command;
    return nullptr;
}

// For example, "key-size=2048" gives "key-size"; without "=", find returns npos and the whole word
// is the name.
std::string_view OptionName(std::string_view word) {
    return word.substr(0, word.find('='));
}

// A switch prefix followed by at least one character.
bool HasSwitchPrefix(std::string_view word) {
    // A lone "-" or "/" is therefore a plain word, which can become the file to open.
    return word.size() > 1 && (word.front() == '-' || word.front() == '/');
}

bool IsOneOf(int value, std::initializer_list<int> allowed) {
    for (const int a : allowed)
        if (value == a)
            return true;
    return false;
}

} // namespace

CKrelCommandLine::~CKrelCommandLine() {
    WipePassword();
}

// The word is checked first against the commands, then by its name before any "=" against the
// known options, so "password=x" counts as known.
bool CKrelCommandLine::IsKnownSwitch(std::string_view word) {
    if (FindCommand(word) != nullptr)
        return true;
    const std::string_view name = OptionName(word);
    for (const char* option : kKnownOptions)
        if (NamesEqual(name, option))
            return true;
    return false;
}

void CKrelCommandLine::Parse(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Only the final word can turn the shell command into FileOpen.
        const bool isLast = i + 1 == words.size();
        // "-x" is always a switch; "/x" only when it names one, since an absolute path starts
        // with "/" too.
        const bool isSwitch =
            HasSwitchPrefix(word) && (word.front() == '-' || IsKnownSwitch(word.substr(1)));
        // For example, "/tmp/a.txt" names no switch, so it is passed whole as a plain word and
        // becomes the file name.
        ParseParam(isSwitch ? word.substr(1) : word, isSwitch, isLast);
    }
}

void CKrelCommandLine::ParseParam(std::string_view param, bool isSwitch, bool isLast) {
    if (isSwitch) {
        if (const Command* command = FindCommand(param)) {
            SetMode(command->mode);
            ParseLast(isLast);
            return;
        }
        // An option: "name=value" or "name" with an empty value.
        const std::string name(OptionName(param));
        // "key-size=2048" gives the value "2048"; "ForceGUI" and "name=" both give an empty value.
        const std::string value(param.size() > name.size() ? param.substr(name.size() + 1)
                                                           : std::string_view{});
        m_options.SetString(name.c_str(), value.c_str());
        ParseLast(isLast);
        return;
    }
    // The first plain word is the file to open.
    if (m_fileName.empty())
        m_fileName = std::string(param);
    ParseLast(isLast);
}

// A second command, even a repeat of the first, gives ModeSyntaxError, and the mode then stays
// there for the rest of the line.
void CKrelCommandLine::SetMode(Mode mode) {
    // One command per command line.
    m_mode = m_mode == ModeNone ? mode : ModeSyntaxError;
}

void CKrelCommandLine::ParseLast(bool isLast) {
    // Called after every word, but only acts on the last one, once a file has been named.
    if (isLast && m_shellCommand == ShellCommand::FileNew && !m_fileName.empty())
        m_shellCommand = ShellCommand::FileOpen;
}

std::string CKrelCommandLine::UsageText(bool error) {
    std::string text;
    if (error)
        text += "Syntaxe error\n";
    text += "\n"
            "Commands:\n"
            "\t/help\n"
            "\t/CloseExistingInstanceAndExit\n"
            "\t/Wipe[All,Keyring,Logs,Settings]\n"
            "\t/gen-key\n"
            "\t/ImportPKCS12 file.p12\n"
            "\n"
            "Options:\n"
            "\t/CloseExistingInstance\n"
            "\t/ForceGUI\n"
            "\t/name\n"
            "\t/account\n"
            "\t/password\n"
            "\t/service\n"
            "\t/key-type=[RSA,ElGamal/DSA,ECP]\n"
            "\t/key-size\n";
    return text;
}

CKrelCommandLine::ActionResult CKrelCommandLine::RunCommandLineAction() {
    // The password is needed once, for the key's protection; it never outlives the action.
    struct WipeAtEnd {
        CKrelCommandLine& commandLine;
        ~WipeAtEnd() { commandLine.WipePassword(); }
    } wipeAtEnd{*this};

    // Deletion failures are not reported: what could be deleted is gone.
    if (m_mode == ModeWipeLogs || m_mode == ModeWipeAll)
        (void)DeleteTreeNoFollow(LogFolder());
    if (m_mode == ModeWipeAll) {
        (void)RegistryDeleteKeyTree("Krel", kVendorPath);
        (void)RegistryDeleteKeyTree("Palisade", kVendorPath);
    }
    // The settings and the keyring keys have subkeys of their own: each goes with everything
    // below it.
    if (m_mode == ModeWipeSettings) {
        (void)RegistryDeleteKeyTree("Settings", kProgramPath);
        (void)RegistryDeleteKeyTree("Cipher", kProgramPath);
    }
    if (m_mode == ModeWipeKeyring)
        (void)RegistryDeleteKeyTree("Keyring", kProgramPath);
    if (m_mode == ModeGenerateKey)
        return GenerateKey();
    if (m_mode == ModeImportPKCS12)
        return ImportPkcs12();
    return ActionResult::Done;
}

CKrelCommandLine::ActionResult CKrelCommandLine::ImportPkcs12() {
    // Cleared first so that a message from an earlier action is not shown again.
    m_actionMessage.clear();
    if (m_fileName.empty()) {
        m_actionMessage = "Name the PKCS #12 file to import: /ImportPKCS12 file.p12";
        return ActionResult::ImportFailed;
    }
    std::string password;
    struct WipeAtEnd {
        std::string& text;
        ~WipeAtEnd() { SecureWipeText(text); }
    } wipePassword{password};
    // The option counts even with an empty value: "/password" alone imports with an empty password
    // and no prompt.
    if (HasOption(kOptionPassword)) {
        (void)m_options.GetString(kOptionPassword, password, "");
    } else if (!ReadPasswordLine("Password of " + m_fileName + ": ", password)) {
        m_actionMessage = "The password could not be read from standard input.";
        return ActionResult::ImportFailed;
    }
    const pki::Pkcs12ImportReport report = pki::ImportPkcs12File(m_fileName, password);
    m_actionMessage = report.message;
    // A file whose contents are already in the store counts as done.
    return report.result == pki::Pkcs12Import::Imported ||
                   report.result == pki::Pkcs12Import::AlreadyThere
               ? ActionResult::Done
               : ActionResult::ImportFailed;
}

CKrelCommandLine::ActionResult CKrelCommandLine::GenerateKey() {
    // A missing key-size leaves sizeText empty; the other options fall back to the defaults given
    // here.
    std::string name, account, service, password, type, sizeText;
    (void)m_options.GetString(kOptionName, name, " - My key pair - ");
    (void)m_options.GetString(kOptionAccount, account, "*");
    (void)m_options.GetString(kOptionService, service, "*");
    (void)m_options.GetString(kOptionPassword, password, "");
    (void)m_options.GetString(kOptionKeyType, type, "RSA");
    (void)m_options.GetString(kOptionKeySize, sizeText, "");
    struct WipeAtEnd {
        std::string& text;
        ~WipeAtEnd() { SecureWipeText(text); }
    } wipePassword{password};

    const GenerationChoice choice =
        ChooseGenerationScheme(GetAsymmetricCipherList(), type, ParseDecimalU32(sizeText));
    if (choice.entry == nullptr)
        return ActionResult::UnknownKeyType;

    std::string publicText, privateText;
    struct WipePrivate {
        std::string& text;
        ~WipePrivate() { SecureWipeText(text); }
    } wipePrivate{privateText};
    // Drawing is repeated until the id differs from kUnknownKeyId.
    uint64_t id = kUnknownKeyId;
    // A RandomSourceError from seeding or drawing becomes KeyNotGenerated; the guards still wipe
    // the private and password texts on that path.
    try {
        const auto pool = CreateSeededPool();
        while (id == kUnknownKeyId)
            id = RandomNonZero64();
        if (!choice.entry->GenerateKeyPair(publicText, privateText, *pool, nullptr, choice.keyBits,
                                           choice.signatureKeyBits))
            return ActionResult::KeyNotGenerated;
    } catch (const RandomSourceError&) {
        return ActionResult::KeyNotGenerated;
    }

    CKrelKey::Fields fields;
    fields.email = account;
    fields.publicKey = publicText;
    // Seconds since the Unix epoch.
    fields.creationTime =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    fields.name = name;
    fields.cipher = choice.entry->GetFullName();
    // A scheme without a size of its own records the size of the key it made.
    fields.size =
        static_cast<uint32_t>(choice.entry->KeyBits() != 0 ? choice.entry->KeyBits()
                                                           : choice.entry->GetKeyBits(publicText));
    fields.id = id;
    fields.service = service;
    CKrelKey key(fields);
    // The private key is stored protected by the password option; an empty password is passed as
    // it stands.
    if (!key.SetPrivateKey(privateText, password, false))
        return ActionResult::KeyNotGenerated;
    // Only a successful save to storage reports Done.
    return key.SaveToStorage() ? ActionResult::Done : ActionResult::KeyNotSaved;
}

std::vector<std::pair<std::size_t, std::size_t>>
PasswordPositions(const std::vector<std::string>& words) {
    std::vector<std::pair<std::size_t, std::size_t>> positions;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (!HasSwitchPrefix(word))
            continue;
        const std::string_view body = word.substr(1);
        const std::size_t equals = body.find('=');
        // Only words with "=" are reported, and the prefix may be "-" or "/". For
        // "/password=secret", body gives equals 8 and the offset is 10, the index of "s" in the
        // whole word: one for the prefix, eight for the name, one for "=".
        if (equals != std::string_view::npos &&
            NamesEqual(body.substr(0, equals), CKrelCommandLine::kOptionPassword))
            positions.emplace_back(i, equals + 2);
    }
    return positions;
}

GenerationChoice ChooseGenerationScheme(const AsymmetricCipherList& list, std::string_view type,
                                        uint32_t size) {
    // Sizes above 16384 are refused before the cast to int, so the cast never overflows.
    if (size > 16384)
        return {};
    const int bits = static_cast<int>(size);
    // A scheme of its own size: only when that is the asked size, or none is asked.
    const BaseAsymCipherEntry* entry = list.Find(type, bits);
    if (entry != nullptr && entry->KeyBits() != 0)
        return {entry, 0, 0};
    // When nothing matches a nonzero size, the search is retried without a size. The type is
    // accepted only if that scheme sets its size freely. For example, "RSA" at 3072 with no fixed
    // 3072 scheme uses a two-key RSA scheme found this way, giving keyBits 3072.
    if (entry == nullptr && bits != 0) {
        entry = list.Find(type, 0);
        if (entry == nullptr || entry->KeyBits() != 0)
            return {};
    }
    // This is reached when no size was asked and the type is unknown.
    if (entry == nullptr)
        return {};
    // A scheme without sizes of its own takes the asked one where it can make it.
    const std::string& algorithm = entry->Algorithm();
    // Zero passes through as keyBits, which leaves the scheme its own default curve size.
    if (algorithm == "ECP")
        return IsOneOf(bits, {0, 256, 521}) ? GenerationChoice{entry, bits, 0} : GenerationChoice{};
    if (algorithm == "EC2N")
        return IsOneOf(bits, {0, 283, 571}) ? GenerationChoice{entry, bits, 0} : GenerationChoice{};
    if (algorithm == "ElGamal") {
        // The ElGamal key lives in the fixed group; the size is that of the DSA key beside it.
        const int dsa = bits == 0 ? 2048 : bits;
        return IsOneOf(dsa, {1024, 2048, 3072}) ? GenerationChoice{entry, 0, dsa}
                                                : GenerationChoice{};
    }
    if (algorithm == "RSA") {
        // For example, no size gives 2048, and 1536 is refused because it is not a multiple of
        // 1024.
        const int rsa = bits == 0 ? 2048 : bits;
        return IsOneOf(rsa, {1024, 2048, 3072, 4096}) ? GenerationChoice{entry, rsa, 0}
                                                      : GenerationChoice{};
    }
    return {};
}

} // namespace krel
