// Feeds arbitrary bytes to the XML parser as a document read from a file, then serialises,
// digests and re-reads what it accepted: a parsed tree written out compactly must read back
// to the same text. Every document is also read as key XML: a registry item and the sections
// of a key file.

#include "crypto/XMLKeyReader.h"
#include "foundation/XMLParser.h"
#include "fuzz/FuzzGoal.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

krel::fuzz::CFuzzGoal g_parsed("a document parsed, written out and read back the same");
krel::fuzz::CFuzzGoal g_keyXML("a document read as key XML");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace krel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CXMLParser parser;
    if (parser.Parse(text, true, false) != kXMLOk)
        return 0;
    const CXMLItem& root = parser.GetRoot();
    const std::string compact = root.Serialize(-1, true, false);
    (void)root.Serialize(0, false, false);
    (void)root.GetInnerXML();
    size_t fed = 0;
    root.UpdateHash([&](std::string_view part) { fed += part.size(); });

    CXMLParser again;
    if (again.Parse(compact, true, false) != kXMLOk ||
        again.GetRoot().Serialize(-1, true, false) != compact)
        std::abort();
    g_parsed.Reached();

    CXMLKeyReader reader;
    if (reader.Parse(text, true, false) == kXMLOk) {
        g_keyXML.Reached();
        (void)reader.ReadKey();
        for (const auto section :
             {CXMLKeyReader::Section::SecretKeys, CXMLKeyReader::Section::PublicKeys,
              CXMLKeyReader::Section::SingleKeys})
            (void)reader.ReadSection(section);
    }
    return 0;
}
