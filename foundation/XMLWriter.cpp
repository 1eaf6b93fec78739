/*
 * Serializes the owned document node into one string and saves it atomically, with file mode 0644
 * unless a subclass passes another.
 */
#include "foundation/XMLWriter.h"

#include "platform/Files.h"

namespace krel {

CXMLWriter::CXMLWriter() : m_document(XMLNodeType::Document, {}) {}

CXMLWriter::~CXMLWriter() = default;

std::string CXMLWriter::GetText() const {
    return m_document.Serialize(-1, true, false);
}

bool CXMLWriter::SaveToFile(const std::string& path) const {
    return SaveToFile(path, 0644);
}

bool CXMLWriter::SaveToFile(const std::string& path, unsigned mode) const {
    return WriteFileAtomically(path, GetText(), mode) == FileStatus::Ok;
}

} // namespace krel
