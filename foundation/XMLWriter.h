#pragma once

#include "foundation/XMLItem.h"

#include <string>

namespace krel {

// Owns a document node and writes it out: compact (nothing between nodes) unless a subclass
// says otherwise.
class CXMLWriter {
public:
    CXMLWriter();
    virtual ~CXMLWriter();
    CXMLWriter(const CXMLWriter&) = delete;
    CXMLWriter& operator=(const CXMLWriter&) = delete;

    CXMLItem& GetDocument() { return m_document; }
    const CXMLItem& GetDocument() const { return m_document; }

    virtual std::string GetText() const;
    // Writes GetText() to a temporary file in the same folder and renames it over the path, so
    // that a crash never leaves a half-written file. False when the file cannot be written.
    [[nodiscard]] bool SaveToFile(const std::string& path) const;

protected:
    // The same with the file mode of the new file (0600 for files that hold secrets).
    [[nodiscard]] bool SaveToFile(const std::string& path, unsigned mode) const;

private:
    CXMLItem m_document;
};

} // namespace krel
