#pragma once
// Runs an operation that must fail with an exception of one kind.

#include "data/Exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace tallyfix::test {

// Returns the message of the `Kind` exception `operation` raises; records a
// failure of the test, naming what happened instead, when it raises another
// kind or nothing. Compare the result with the message expected:
//     EXPECT_EQ(failure<EDatabaseError>([&] { query.Open(); }), "...");
template <class Kind>
std::string failure(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Kind& e) {
        return e.message();
    } catch (const Exception& e) {
        ADD_FAILURE() << "failed as " << e.kindName() << " \"" << e.message() << "\"";
        return {};
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace tallyfix::test
