#include "crypto/KeyFiles.h"

#include "KeyTestSupport.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KrelKey.h"
#include "crypto/SecureStorage.h"
#include "crypto/XMLKeyReader.h"
#include "crypto/XMLKeyWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace krel {
namespace {

using test::MakePublicKey;
using test::MakeSecretKey;

std::string Golden(const std::string& name) {
    return test::ReadFile(std::string(KREL_SOURCE_DIR) + "/crypto/tests/golden/" + name);
}

// The keys of the golden files.
std::vector<std::unique_ptr<CKrelKey>> GoldenKeys() {
    std::vector<std::unique_ptr<CKrelKey>> keys;
    keys.push_back(MakeSecretKey("rsa1024", "RSA", "me@example.org", "secret", 1262304000));
    keys.back()->SetName("My <RSA> key & more");
    keys.back()->Properties().SetUInt(keyattr::kDefault, 1);
    keys.push_back(MakeSecretKey("elgamal-dsa1024", "ElGamal/DSA", "*", "", 1300000000));
    keys.back()->Properties().SetUInt(keyattr::kDefault, 1); // the default of its own group
    keys.push_back(MakePublicKey("ecp256", "ECP", "peer@example.org", 1320000000));
    keys.back()->Properties().SetULong(keyattr::kUsageCount, 3);
    keys.push_back(MakePublicKey("rsa1024", "RSA", "other@example.org", 0));
    keys.back()->Properties().SetString(keyattr::kService, "*");
    keys.back()->Properties().SetUInt(keyattr::kDisabled, 1);
    return keys;
}

class KeyFiles : public test::CryptoTest {
protected:
    test::FixedTimeZone m_zone;
};

TEST_F(KeyFiles, WriterMatchesGoldenFiles) {
    const auto keys = GoldenKeys();
    CXMLKeyWriter keyring(CXMLKeyWriter::Type::Keyring);
    for (const auto& key : keys)
        EXPECT_EQ(keyring.AddKey(*key, false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(keyring.GetText(), Golden("keyring.kkf"));

    CXMLKeyWriter single(CXMLKeyWriter::Type::SingleKey);
    ASSERT_EQ(single.AddKey(*keys[2], false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(single.GetText(), Golden("single.kkf"));

    CXMLKeyWriter item(CXMLKeyWriter::Type::Item);
    ASSERT_EQ(item.AddKey(*keys[0], false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(item.GetText(), Golden("item.xml"));

    // A file holding a private key is the user's alone.
    ASSERT_TRUE(keyring.SaveToFile(File("keys.kkf")));
    ASSERT_TRUE(single.SaveToFile(File("single.kkf")));
    struct stat st {};
    ASSERT_EQ(::stat(File("keys.kkf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(File("single.kkf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(test::ReadFile(File("keys.kkf")), Golden("keyring.kkf"));
}

// Read back and written again, each golden file gives the same bytes; the keys read are the
// keys written, whether they came indented from a file or compact from an item.
TEST_F(KeyFiles, GoldenFilesRoundTripByteForByte) {
    const auto expected = GoldenKeys();

    CXMLKeyReader keyring;
    ASSERT_EQ(keyring.Parse(Golden("keyring.kkf"), true, false), kXMLOk);
    auto secret = keyring.ReadSection(CXMLKeyReader::Section::SecretKeys);
    auto peers = keyring.ReadSection(CXMLKeyReader::Section::PublicKeys);
    ASSERT_EQ(secret.size(), 2u);
    ASSERT_EQ(peers.size(), 2u);
    CXMLKeyWriter again(CXMLKeyWriter::Type::Keyring);
    for (const auto* list : {&secret, &peers})
        for (const auto& key : *list)
            ASSERT_EQ(again.AddKey(*key, false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(again.GetText(), Golden("keyring.kkf"));
    EXPECT_TRUE(secret[0]->IsEqual(expected[0].get()));
    EXPECT_TRUE(secret[1]->IsEqual(expected[1].get()));
    EXPECT_TRUE(peers[0]->IsEqual(expected[2].get()));
    EXPECT_TRUE(peers[1]->IsEqual(expected[3].get()));
    EXPECT_EQ(secret[0]->GetName(), "My <RSA> key & more");
    EXPECT_TRUE(secret[0]->IsDefault());
    EXPECT_TRUE(peers[1]->IsDisabled());
    EXPECT_EQ(peers[0]->GetUsageCount(), 3u);
    EXPECT_EQ(peers[0]->GetCreationDate(), 1320000000u);
    EXPECT_TRUE(secret[0]->Open("secret"));
    EXPECT_TRUE(secret[1]->Open(""));

    CXMLKeyReader single;
    ASSERT_EQ(single.Parse(Golden("single.kkf"), true, false), kXMLOk);
    auto singles = single.ReadSection(CXMLKeyReader::Section::SingleKeys);
    ASSERT_EQ(singles.size(), 1u);
    CXMLKeyWriter singleAgain(CXMLKeyWriter::Type::SingleKey);
    ASSERT_EQ(singleAgain.AddKey(*singles[0], false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(singleAgain.GetText(), Golden("single.kkf"));

    CXMLKeyReader item;
    ASSERT_EQ(item.Parse(Golden("item.xml"), true, false), kXMLOk);
    const auto fromItem = item.ReadKey();
    ASSERT_TRUE(fromItem);
    CXMLKeyWriter itemAgain(CXMLKeyWriter::Type::Item);
    ASSERT_EQ(itemAgain.AddKey(*fromItem, false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_EQ(itemAgain.GetText(), Golden("item.xml"));
    EXPECT_TRUE(fromItem->IsEqual(secret[0].get()));
    std::vector<std::string> a, b;
    fromItem->Properties().ForEach([&](const std::string& n, CAttributes::e_types,
                                       const std::string& v) { a.push_back(n + "=" + v); });
    secret[0]->Properties().ForEach([&](const std::string& n, CAttributes::e_types,
                                        const std::string& v) { b.push_back(n + "=" + v); });
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

// Dates are local dates "dd/mm/yyyy", read as local midnight (here one hour east of UTC).
TEST_F(KeyFiles, DateTable) {
    const struct {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"01/01/2010", 1262300400}, // 2009-12-31 23:00 UTC
        {"01/07/2010", 1277935200}, // summer time: 2010-06-30 22:00 UTC
        {"31/02/2005", 1109804400}, // rolls into 3 March 2005
        {"00/01/2010", 0},          // day 0
        {"32/01/2010", 0},          // day beyond 31
        {"15/13/2010", 0},          // month 13
        {"15/00/2010", 0},          // month 0
        {"15/01/1899", 0},          // before 1900
        {"1/1/2010", 0},            // not more than 9 characters
        {"15/06/2010 extra", 1276552800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseKeyDate(c.text), c.expected) << c.text;

    // The writer's date is the local date of the creation time; it reads back to midnight.
    auto key = MakePublicKey("ecp256", "ECP", "peer@example.org", 1262300400 + 5 * 3600);
    CXMLKeyWriter writer(CXMLKeyWriter::Type::Item);
    ASSERT_EQ(writer.AddKey(*key, false), CXMLKeyWriter::AddResult::Plain);
    EXPECT_NE(writer.GetText().find("<date>01/01/2010</date>"), std::string::npos);
    // Without a "creationdate" element the date element sets the creation time.
    std::string text = writer.GetText();
    const size_t from = text.find("<creationdate>");
    text.erase(from, text.find("</creationdate>") - from + 15);
    CXMLKeyReader reader;
    ASSERT_EQ(reader.Parse(text, true, false), kXMLOk);
    const auto read = reader.ReadKey();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetCreationDate(), 1262300400u);
}

// A KeyManager plug-in that makes plain keys of its own.
class PluginKey : public CKrelKey {
public:
    explicit PluginKey(std::string plugin) {
        Properties().SetString(keyattr::kPluginName, plugin.c_str());
    }
    PluginKey(const PluginKey&) = default;
    std::unique_ptr<CAbstractAsymKey> Clone() const override {
        return std::make_unique<PluginKey>(*this);
    }
    bool KeepsStorageWhenReplaced() const override { return true; }
};

class FakeManagers : public CKeyManagerSource {
public:
    std::unique_ptr<CAbstractAsymKey> CreateEmptyKey(std::string_view name) override {
        asked.emplace_back(name);
        if (name != "Certificates")
            return nullptr;
        return std::make_unique<PluginKey>("Certificates");
    }
    void EnumerateKeys(const std::function<void(const CAbstractAsymKey&)>&) override {}
    std::vector<std::string> asked;
};

TEST_F(KeyFiles, ReaderCases) {
    const std::string pub =
        EncodePrivateKeyText(DecodePublicKeyText(test::FixtureKey("ecp256").publicText));
    auto item = [&](const std::string& extra) {
        return "<item><email>peer@example.org</email><cipher>ECP</cipher><pubkey>" + pub +
               "</pubkey>" + extra + "</item>";
    };
    FakeManagers managers;
    auto read = [&](const std::string& text) {
        CXMLKeyReader reader(&managers);
        EXPECT_EQ(reader.Parse(text, true, false), kXMLOk) << text;
        return reader.ReadKey();
    };

    // Without a service element: the default service.
    auto key = read(item(""));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetService(), "MSN");
    EXPECT_EQ(key->GetPluginName(), "");
    // The public key is held in Base64 again (one line, padded).
    EXPECT_EQ(key->GetPubKey().find('\n'), std::string::npos);
    EXPECT_EQ(PublicKeyMaterial(key->GetPubKey()), test::Unhex(pub));
    // "ICQ" and "AIM" mean the joined service; texts are trimmed.
    EXPECT_EQ(read(item("<service>\r\n\tICQ </service>"))->GetService(), "ICQ/AIM");
    EXPECT_EQ(read(item("<service>AIM</service>"))->GetService(), "ICQ/AIM");
    // An empty plug-in name is the system's own key, not a plug-in's.
    key = read(item("<pluginname></pluginname>"));
    ASSERT_TRUE(key);
    EXPECT_EQ(dynamic_cast<PluginKey*>(key.get()), nullptr);
    EXPECT_TRUE(managers.asked.empty());
    // A plug-in's key is made by that plug-in; an unknown plug-in's key is not read.
    key = read(item("<pluginName> Certificates </pluginName>"));
    ASSERT_TRUE(key);
    EXPECT_NE(dynamic_cast<PluginKey*>(key.get()), nullptr);
    EXPECT_TRUE(key->KeepsStorageWhenReplaced());
    EXPECT_FALSE(read(item("<pluginname>Missing</pluginname>")));
    EXPECT_EQ(managers.asked, (std::vector<std::string>{"Certificates", "Missing"}));
    CXMLKeyReader withoutPlugins;
    ASSERT_EQ(withoutPlugins.Parse(item("<pluginname>Certificates</pluginname>"), true, false),
              kXMLOk);
    EXPECT_FALSE(withoutPlugins.ReadKey());
    // Not a key: no public key, or a public key without an account.
    EXPECT_FALSE(read("<item><email>a@b</email></item>"));
    EXPECT_FALSE(read("<item><cipher>ECP</cipher><pubkey>" + pub + "</pubkey></item>"));
    EXPECT_FALSE(read("<other/>"));

    // Sections skip what is not an item and go on after an item that is not a key.
    CXMLKeyReader reader;
    ASSERT_EQ(reader.Parse("<krel><singleKey>text<!--c--><item/>" + item("") + "<other>" +
                               item("") + "</other></singleKey></krel>",
                           true, false),
              kXMLOk);
    size_t unreadable = 0;
    EXPECT_EQ(reader.ReadSection(CXMLKeyReader::Section::SingleKeys, &unreadable).size(), 1u);
    EXPECT_EQ(unreadable, 1u);
    size_t seen = 0;
    for (auto pos = reader.GetFirstPosition(CXMLKeyReader::Section::SingleKeys);
         pos != CXMLItem::kEndPosition;)
        seen += reader.GetNextKey(CXMLKeyReader::Section::SingleKeys, pos) ? 1 : 0;
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(reader.ReadSection(CXMLKeyReader::Section::SecretKeys).empty());
}

// Key files as the keyring reads them: a keyring file's keys in the order secret keyring, public
// keyring; a file of single keys; and what cannot be imported, with the text to show.
TEST_F(KeyFiles, KeyFilesAsTheKeyringReadsThem) {
    const auto expected = GoldenKeys();
    const std::string golden = std::string(KREL_SOURCE_DIR) + "/crypto/tests/golden/";
    KeyFileContents keyring = ReadKeyFile(golden + "keyring.kkf", nullptr);
    ASSERT_EQ(keyring.result, kKeyFileOk);
    EXPECT_TRUE(keyring.keyringFile);
    EXPECT_TRUE(keyring.sealError.empty());
    ASSERT_EQ(keyring.keys.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(keyring.keys[i]->IsEqual(expected[i].get())) << i;

    KeyFileContents single = ReadKeyFile(golden + "single.kkf", nullptr);
    ASSERT_EQ(single.result, kKeyFileOk);
    EXPECT_FALSE(single.keyringFile);
    ASSERT_EQ(single.keys.size(), 1u);
    EXPECT_TRUE(single.keys[0]->IsEqual(expected[2].get()));

    // Nothing to import: a missing file, one that is no XML, one past the size limit, and a
    // keyring file with a secret key among the public ones.
    std::string text = Golden("keyring.kkf");
    text.replace(text.find("<secretKeyRing>"), 15, "<publicKeyRing>");
    text.replace(text.find("</secretKeyRing>"), 16, "</publicKeyRing>");
    test::WriteFile(File("mixed.kkf"), text);
    test::WriteFile(File("text.kkf"), "not a key file");
    std::string large = Golden("single.kkf");
    large.insert(large.find("<krel"), std::string(kMaxKeyFileBytes, ' '));
    test::WriteFile(File("large.kkf"), large);
    const struct {
        std::string path;
        int result;
    } refused[] = {{Path("missing.kkf"), kKeyFileCannotOpen},
                   {Path("text.kkf"), kKeyFileCannotOpen},
                   {Path("large.kkf"), kKeyFileCannotOpen},
                   {Path("mixed.kkf"), kKeyFileInvalid}};
    for (const auto& r : refused) {
        const KeyFileContents contents = ReadKeyFile(r.path, nullptr);
        EXPECT_EQ(contents.result, r.result) << r.path;
        EXPECT_TRUE(contents.keys.empty()) << r.path;
    }
}

// Written by the keyring: a keyring file and a single key read back as the same keys; a file
// that cannot be written is a write error.
TEST_F(KeyFiles, KeyFilesAsTheKeyringWritesThem) {
    auto keys = GoldenKeys();
    std::vector<std::unique_ptr<CAbstractAsymKey>> all;
    for (const auto& key : keys)
        all.push_back(key->Clone());
    ASSERT_EQ(ExportKeyringFile(Path("all.kkf"), all).result, kKeyFileOk);
    EXPECT_EQ(test::ReadFile(File("all.kkf")), Golden("keyring.kkf"));
    ASSERT_EQ(ExportKeyFile(Path("one.kkf"), *keys[2]).result, kKeyFileOk);
    EXPECT_EQ(test::ReadFile(File("one.kkf")), Golden("single.kkf"));
    const KeyFileContents back = ReadKeyFile(Path("one.kkf"), nullptr);
    ASSERT_EQ(back.keys.size(), 1u);
    EXPECT_TRUE(back.keys[0]->IsEqual(keys[2].get()));
    EXPECT_EQ(ExportKeyFile(Path("no/folder/one.kkf"), *keys[2]).result, kKeyFileWriteError);
    EXPECT_EQ(ExportKeyringFile(Path("no/folder/all.kkf"), all).result, kKeyFileWriteError);
}

// The keyring's stored items are read straight from their text when they have the writer's
// simple form, and parsed otherwise; either way the key is the one the parsed document gives.
TEST_F(KeyFiles, StoredItemsReadFromTheirTextAsFromTheParsedDocument) {
    const std::string pub =
        EncodePrivateKeyText(DecodePublicKeyText(test::FixtureKey("ecp256").publicText));
    const std::string body =
        "<email>peer@example.org</email><cipher>ECP</cipher><pubkey>" + pub + "</pubkey>";
    auto written = MakePublicKey("rsa1024", "RSA", "writer@example.org");
    written->SetName("A <name> & more");
    const std::string writerItem = written->MakeStorageItem(false).text;
    const auto dump = [](const std::unique_ptr<CAbstractAsymKey>& key) {
        std::vector<std::string> lines;
        if (key)
            key->Properties().ForEach(
                [&](const std::string& n, CAttributes::e_types t, const std::string& v) {
                    lines.push_back(n + "/" + std::to_string(t) + "=" + v);
                });
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const struct {
        std::string text;
        bool simple; // read without building the document
    } cases[] = {
        {writerItem, true},
        {Golden("item.xml"), true},
        {" \r\n<item>\n\t" + body + "\n<name> a &lt;b&gt; &amp;amp; </name>\n</item>\n", true},
        {"<item>" + body + "<service>ICQ</service><name></name></item>", true},
        {"<item>" + body + "<date>02/03/2004</date></item>", true},
        {"<item>" + body +
             "<date>02/03/2004</date><creationdate>0000000040000000</creationdate></item>",
         true},
        {"<item>" + body + "<pluginname></pluginname><name>x</name><name>y</name></item>", true},
        {"<item>" + body + "<pluginName>Certificates</pluginName></item>", true},
        {"<item>" + body + "<pluginname></pluginname><pluginName>Certificates</pluginName></item>",
         true},
        {"<item>" + body + "<date></date><date>02/03/2004</date></item>", true},
        {"<item>" + body + "</item>junk", false},
        {"<item>" + body + "<!-- note --><name>n</name></item>", false},
        {"<item>" + body + "<name><![CDATA[<n>]]></name></item>", false},
        {"<item>" + body + "<name a='1'>n</name></item>", false},
        {"<item>" + body + "<x:name xmlns:x='urn:x'>n</x:name></item>", false},
        {"<item>" + body + "<name>n</NAME ></item>", false},
        {"<item>" + body + "<name/></item>", false},
        {"<item>" + body + "<name><b>n</b></name></item>", false},
        {"<ITEM>" + body + "</ITEM>", false},
        {"<item>" + body + "text<name>n</name></item>", false},
        {"<item>" + body + "<name>n</name>", false},
        {"<item><email>a@b</email></item>", true},
        {"<securedItem>AAAA</securedItem>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXMLKeyReader fromText;
        fromText.CompleteKeysLater();
        const auto key = fromText.ReadItemText(c.text);
        EXPECT_EQ(fromText.GetRoot().GetChildCount() == 0, c.simple);
        CXMLKeyReader parsed;
        parsed.CompleteKeysLater();
        std::unique_ptr<CAbstractAsymKey> expected;
        if (parsed.Parse(c.text, true, false) == kXMLOk)
            if (const CXMLItem item = parsed.GetRoot().FindChild("item"))
                expected = parsed.ReadKey(item);
        EXPECT_EQ(key != nullptr, expected != nullptr);
        EXPECT_EQ(dump(key), dump(expected));
    }
}

// Sealed items are written when asked, read by the same user and refused, with the secure
// storage's message, for anyone else.
TEST_F(KeyFiles, SealedItems) {
    const auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
    ASSERT_EQ(writer.AddKey(*key, true), CXMLKeyWriter::AddResult::Secured);
    const std::string text = writer.GetText();
    EXPECT_NE(text.find("<securedItem>"), std::string::npos);
    EXPECT_EQ(text.find("<prvkey>"), std::string::npos);

    CXMLKeyReader reader;
    ASSERT_EQ(reader.Parse(text, true, false), kXMLOk);
    auto keys = reader.ReadSection(CXMLKeyReader::Section::SingleKeys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0]->IsEqual(key.get()));
    uint32_t secured = 0;
    EXPECT_TRUE(keys[0]->Status().GetUInt(keyattr::kSecureStorage, secured));
    EXPECT_EQ(secured, 1u);

    CSecureStorage otherUser(m_home + "/other.key");
    std::string own = "the other user's own text";
    ASSERT_TRUE(otherUser.ProtectString(own)); // the other user has a key of its own
    CXMLKeyReader theirs(nullptr, &otherUser);
    ASSERT_EQ(theirs.Parse(text, true, false), kXMLOk);
    EXPECT_TRUE(theirs.ReadSection(CXMLKeyReader::Section::SingleKeys).empty());
    EXPECT_EQ(theirs.GetLastErrorText(),
              "An error occured while trying to read the key from the SecureStorage. "
              "SecureStorage keys can only be loaded by the user who generated them.\r\n\r\n"
              "Decryption error 0x00010004");

    // Sealing that fails leaves a plain item and says why.
    CSecureStorage broken(m_home + "/no-such-folder/key");
    CXMLKeyWriter plain(CXMLKeyWriter::Type::Item, &broken);
    EXPECT_EQ(plain.AddKey(*key, true), CXMLKeyWriter::AddResult::SealFailed);
    EXPECT_TRUE(plain.GetText().starts_with("<item>"));
    EXPECT_NE(plain.GetLastErrorText().find("Encryption error 0x"), std::string::npos);
}

} // namespace
} // namespace krel
