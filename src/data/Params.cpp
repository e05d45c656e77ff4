/*
 * Keeps the parameters of a SQL statement and finds their markers in its text.
 * parseParameterMarkers yields the text with "?" marks and the names in order, the form of list
 * that rebuild takes to make new parameters while carrying over kinds and values. Each list owns
 * its parameters, so pointers from FindParam end with clear, rebuild or assign.
 */
#include "data/Params.h"

#include <clocale>
#include <cstdlib>
#include <strings.h>

namespace tallyfix {

void TParam::setValue(const FieldValue& value)
{
    m_value = value;
    // Null maps to Unknown, so binding null first leaves the kind open for a later value.
    if (m_dataType == FieldType::Unknown)
        m_dataType = parameterTypeFor(value);
}

TParam* TParams::FindParam(const std::string& name) const
{
    for (const auto& param : m_items)
        if (strcasecmp(param->Name().c_str(), name.c_str()) == 0)
            return param.get();
    return nullptr;
}

TParam& TParams::add(std::string name)
{
    // Each parameter is its own heap object, so the returned reference stays valid while the list
    // grows.
    m_items.push_back(std::make_unique<TParam>(std::move(name)));
    return *m_items.back();
}

void TParams::rebuild(const std::vector<std::string>& names)
{
    // Built aside because FindParam still reads the current list; a name that occurs twice takes
    // both copies from the first match.
    std::vector<std::unique_ptr<TParam>> rebuilt;
    rebuilt.reserve(names.size());
    for (const std::string& name : names) {
        auto param = std::make_unique<TParam>(name);
        if (const TParam* old = FindParam(name)) {
            // The kind goes first, so that setValue finds it set and does not derive another from
            // the value.
            param->setDataType(old->DataType());
            param->setValue(old->Value());
        }
        rebuilt.push_back(std::move(param));
    }
    m_items = std::move(rebuilt);
}

bool TParams::sameAs(const TParams& other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i) {
        const TParam& a = (*this)[i];
        const TParam& b = other[i];
        // Parameters are compared by position, and values of different kinds differ: a whole 5 is
        // not equal to a double 5.0.
        if (strcasecmp(a.Name().c_str(), b.Name().c_str()) != 0 || a.DataType() != b.DataType()
            || !(a.Value() == b.Value()))
            return false;
    }
    return true;
}

void TParams::assign(const TParams& other)
{
    m_items.clear();
    for (int i = 0; i < other.Count(); ++i) {
        TParam& param = add(other[i].Name());
        param.setDataType(other[i].DataType());
        param.setValue(other[i].Value());
        param.Direction = other[i].Direction;
    }
}

namespace {

bool isQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

// Characters a marker's colon may directly follow.
bool opensMarker(char c)
{
    switch (c) {
    case ' ': case '\r': case '\n': case '(': case ')': case ',': case '<': case '=': case '>':
        return true;
    default:
        return false;
    }
}

// Characters that end a parameter name.
bool endsName(char c)
{
    switch (c) {
    case ' ': case ',': case ';': case ')': case '\r': case '\n':
        return true;
    default:
        return false;
    }
}

// Length of the character starting at text[pos] in the locale's encoding;
// bytes that are not a valid character count as one.
size_t characterLength(const std::string& text, size_t pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return 1;
    // An invalid or cut-off sequence gives -1 and counts as one byte, which keeps the scan moving.
    const int length = std::mblen(text.data() + pos, text.size() - pos);
    return length > 0 ? static_cast<size_t>(length) : 1;
}

} // namespace

// Copies the text and swaps markers for "?": "A=:ID AND B=':X'" becomes "A=? AND B=':X'" with the
// single name ID, since the second colon is inside a literal.
ParsedSql parseParameterMarkers(const std::string& text)
{
    ParsedSql parsed;
    parsed.sql.reserve(text.size());
    char literal = 0;          // the quote that opened the current literal
    char previous = 0;         // the previous character, when it was one byte
    std::mblen(nullptr, 0);    // reset the shift state
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t length = characterLength(text, pos);
        if (length > 1) {
            parsed.sql.append(text, pos, length);
            pos += length;
            previous = 0;
            continue;
        }
        const char c = text[pos];
        if (literal) {
            // A doubled quote closes the literal and at once opens it again, so 'it''s' stays
            // quoted throughout.
            if (c == literal)
                literal = 0;
        } else if (isQuote(c)) {
            literal = c;
        } else if (c == ':' && opensMarker(previous)) {
            size_t end = pos + 1;
            while (end < text.size() && !endsName(text[end]))
                ++end;
            // A colon without a name after it is copied as ordinary text.
            if (end > pos + 1) {
                parsed.names.push_back(text.substr(pos + 1, end - pos - 1));
                parsed.sql += '?';
                previous = text[end - 1];
                pos = end;
                continue;
            }
        }
        parsed.sql += c;
        previous = c;
        ++pos;
    }
    return parsed;
}

} // namespace tallyfix
