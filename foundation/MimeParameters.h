#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

// A MIME-style header value such as "text/plain; charset=UTF-8": the main value before the
// first top-level ";" and named parameters after it. Quotes (double and single) and the
// bracket pairs () [] <> protect ";" and "=" inside them; values are kept as written
// (quotes included, not trimmed), names are trimmed of blanks.
class CMimeParameters {
public:
    explicit CMimeParameters(std::string_view text = {});
    virtual ~CMimeParameters() = default;
    CMimeParameters(const CMimeParameters&) = default;
    CMimeParameters& operator=(const CMimeParameters&) = default;

    // The rebuilt text: the main value, then ";name=value" per parameter in the order they
    // were first set (no blanks added).
    std::string GetText() const;

    void SetValue(std::string_view value) { m_value = value; }
    const std::string& GetValue() const { return m_value; }

    // A null value removes the parameter.
    void SetParameter(std::string_view name, const char* value);
    bool GetParameter(std::string_view name, std::string& value) const;
    std::string GetParameter(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Parameters() const {
        return m_parameters;
    }

private:
    void Parse(std::string_view text);
    void Store(std::string name, std::string value);

    std::string m_text;
    std::string m_value;
    std::vector<std::pair<std::string, std::string>> m_parameters;
};

} // namespace krel
