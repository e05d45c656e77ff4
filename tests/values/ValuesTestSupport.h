#pragma once
// Small helpers shared by the value-rule tests.

#include "data/FieldValue.h"

namespace tallyfix::test {

// Sets the decimal separator for one test and puts the old one back.
class SeparatorScope {
public:
    explicit SeparatorScope(char separator) : m_saved(decimalSeparator())
    {
        setDecimalSeparator(separator);
    }
    ~SeparatorScope() { setDecimalSeparator(m_saved); }
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;

private:
    char m_saved;
};

} // namespace tallyfix::test
