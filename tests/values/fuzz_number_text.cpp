// libFuzzer target for the number texts (built and run by scripts/fuzz).
//  - any bytes, with either decimal separator: the parse gives a number or the
//    default and never crashes; only "Floating point overflow" may escape it;
//  - the first eight bytes as a double: its general number text parses back to
//    the double rounded to 15 significant digits.

#include "data/Exception.h"
#include "data/FieldValue.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tallyfix;

namespace {

void require(bool condition, const char* what, double d, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "%s: %a gives \"%s\"\n", what, d, text.c_str());
        std::abort();
    }
}

void parseAnything(std::string_view text)
{
    for (const char separator : {'.', ','}) {
        setDecimalSeparator(separator);
        try {
            const double value = numberFromText(text, 42.0);
            require(!std::isnan(value) && !std::isinf(value), "parse gave no number", value, std::string(text));
        } catch (const EOverflow&) {
        }
    }
    setDecimalSeparator('.');
}

// The double nearest to d rounded to 15 significant digits, by the C library.
double roundedTo15Digits(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.14e", d);
    return std::strtod(text, nullptr);
}

// True when the 16th to 18th digits of d, rounded to 18 digits, are 500: only
// then may rounding the 18 digits up at the 16th differ from rounding d to 15.
bool roundsAtSixteenthDigit(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17e", std::fabs(d));
    return std::strncmp(text + 16, "500", 3) == 0;  // "D." then digits 2 to 15
}

bool withinOneUlp(double a, double b)
{
    return a == b || a == std::nextafter(b, INFINITY) || a == std::nextafter(b, -INFINITY);
}

void roundTrip(double d)
{
    if (!std::isfinite(d))
        return;
    setDecimalSeparator('.');
    const std::string text = generalNumberText(d);
    const double expected = roundedTo15Digits(d);
    double parsed = 0.0;
    try {
        parsed = numberFromText(text, NAN);
    } catch (const EOverflow&) {
        require(std::isinf(expected), "overflow on a text within range", d, text);
        return;
    }
    require(!std::isnan(parsed), "own text rejected", d, text);
    // The parse rounds twice (64 then 53 bits): one unit in the last place at most.
    require(withinOneUlp(parsed, std::strtod(text.c_str(), nullptr)), "parse off by more than one ulp", d, text);
    if (!roundsAtSixteenthDigit(d))
        require(std::strtod(text.c_str(), nullptr) == expected, "text not rounded to 15 digits", d, text);

    setDecimalSeparator(',');
    std::string comma = text;
    if (const auto point = comma.find('.'); point != std::string::npos)
        comma[point] = ',';
    require(generalNumberText(d) == comma, "separator not used", d, text);
    require(numberFromText(comma, NAN) == parsed, "comma text parses differently", d, comma);
    setDecimalSeparator('.');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initFloatingPoint();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    parseAnything(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        roundTrip(d);
    }
    return 0;
}
