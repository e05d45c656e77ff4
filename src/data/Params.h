#pragma once
// Statement parameters and the marker rule that finds them in SQL texts.

#include "data/FieldType.h"
#include "data/FieldValue.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix {

enum class ParamDirection { Unknown, Input };

class TParam {
public:
    explicit TParam(std::string name) : m_name(std::move(name)) {}

    const std::string& Name() const noexcept { return m_name; }
    // Unknown until the first non-null value is bound; fixed from then on.
    FieldType DataType() const noexcept { return m_dataType; }
    ParamDirection Direction = ParamDirection::Unknown;

    const FieldValue& Value() const noexcept { return m_value; }
    bool isNull() const noexcept { return m_value.isNull(); }
    // Bind: stores a copy; fixes the kind from the value while it has none.
    void setValue(const FieldValue& value);
    void setDataType(FieldType type) noexcept { m_dataType = type; }

private:
    std::string m_name;
    FieldType m_dataType = FieldType::Unknown;
    FieldValue m_value;
};

// Parameters in order of appearance; a name may occur more than once.
class TParams {
public:
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    TParam& operator[](int index) { return *m_items.at(static_cast<size_t>(index)); }
    const TParam& operator[](int index) const { return *m_items.at(static_cast<size_t>(index)); }
    // First parameter of that name, without regard to case; nullptr if none.
    TParam* FindParam(const std::string& name) const;
    TParam& add(std::string name);
    void clear() { m_items.clear(); }
    // Rebuilds the list from names, taking kind and value of same-named
    // parameters of the current list.
    void rebuild(const std::vector<std::string>& names);
    // True when names, kinds and values are all equal.
    bool sameAs(const TParams& other) const;
    // Copies names, kinds and values.
    void assign(const TParams& other);

private:
    std::vector<std::unique_ptr<TParam>> m_items;
};

// A SQL text with its markers found: the text the database receives (each
// marker replaced by "?") and the parameter names in order of appearance.
struct ParsedSql {
    std::string sql;
    std::vector<std::string> names;
};

// The marker rule: outside quoted literals, a colon directly after a space,
// CR, LF, "(", ")", ",", "<", "=" or ">" followed by a name that runs to the
// next space, comma, semicolon, ")", CR, LF or the end. Multi-byte characters
// of the locale's encoding count as one.
ParsedSql parseParameterMarkers(const std::string& text);

} // namespace tallyfix
