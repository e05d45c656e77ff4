#pragma once
// Small helpers shared by the value-rule tests.

#include "data/Exception.h"
#include "data/FieldValue.h"

#include <gtest/gtest.h>

#include <string>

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

// Runs `action` and expects it to fail with an exception of kind `Kind`
// carrying exactly `message`.
template <typename Kind, typename Action>
void expectFailure(Action&& action, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "expected the failure \"" << message << "\"";
    } catch (const Kind& error) {
        EXPECT_EQ(error.message(), message);
    } catch (const Exception& error) {
        ADD_FAILURE() << "failed as " << error.kindName() << " \"" << error.message() << "\"";
    }
}

} // namespace tallyfix::test
