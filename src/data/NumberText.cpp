// The one text form of a double and its parse, as the grid, the log pane and
// the balance recalculation use them.

#include "data/FieldValue.h"

#include "data/Exception.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tallyfix {

namespace {

constexpr int kShownDigits = 15;
constexpr int kRoundedDigits = 18;

// |d| ≈ 0.D1…Dn × 10^exponent, digits without trailing zeros.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
};

// The digits of |d| rounded to 18 significant digits (ties to even), then cut
// to 15 by the 16th digit alone: 5 or more rounds up.
DecimalDigits shownDigits(double d)
{
    char buffer[64];
    // "D.DDDDDDDDDDDDDDDDDe±X"; the point may be the locale's, so it is skipped
    // rather than matched.
    std::snprintf(buffer, sizeof buffer, "%.*e", kRoundedDigits - 1, std::fabs(d));
    DecimalDigits result;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            result.digits += *p;
    }
    result.exponent = std::atoi(p + 1) + 1;

    const bool roundUp = result.digits[kShownDigits] >= '5';
    result.digits.resize(kShownDigits);
    if (roundUp) {
        int i = kShownDigits - 1;
        for (; i >= 0 && result.digits[i] == '9'; --i)
            result.digits[i] = '0';
        if (i >= 0) {
            ++result.digits[i];
        } else {
            result.digits = "1";
            ++result.exponent;
        }
    }
    const auto last = result.digits.find_last_not_of('0');
    result.digits.resize(last + 1);
    return result;
}

std::string scientificText(const DecimalDigits& number, char separator)
{
    std::string text(1, number.digits[0]);
    if (number.digits.size() > 1) {
        text += separator;
        text.append(number.digits, 1);
    }
    const int power = number.exponent - 1;
    text += 'E';
    if (power < 0)
        text += '-';
    text += std::to_string(std::abs(power));
    return text;
}

std::string plainText(const DecimalDigits& number, char separator)
{
    const int n = static_cast<int>(number.digits.size());
    const int e = number.exponent;
    if (e <= 0)
        return std::string("0") + separator + std::string(-e, '0') + number.digits;
    if (n <= e)
        return number.digits + std::string(e - n, '0');
    return number.digits.substr(0, e) + separator + number.digits.substr(e);
}

// 10^n at 64-bit significand precision, by squaring; exact up to 10^27.
// Gives infinity beyond the extended range.
long double powerOfTen(int n)
{
    long double result = 1.0L;
    long double square = 10.0L;
    while (n > 0) {
        if (n & 1)
            result *= square;
        n >>= 1;
        if (n > 0)
            square *= square;
    }
    return result;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a number text as read so far.
struct ParsedNumber {
    long double value = 0.0L;  // all mantissa digits, as a whole number
    int fractionDigits = 0;
    int exponent = 0;
    bool negative = false;
};

// Reads the text into `number` by the grammar; false when it does not fit.
bool readNumberText(std::string_view text, char separator, ParsedNumber& number)
{
    size_t i = 0;
    const auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };

    while (at(i) == ' ')
        ++i;
    if (at(i) == '+' || at(i) == '-')
        number.negative = text[i++] == '-';

    bool taken = false;
    for (; isDigit(at(i)); ++i, taken = true)
        number.value = number.value * 10 + (text[i] - '0');
    if (at(i) == separator) {
        taken = true;
        for (++i; isDigit(at(i)); ++i, ++number.fractionDigits)
            number.value = number.value * 10 + (text[i] - '0');
    }
    if (!taken)
        return false;

    if (at(i) == 'E' || at(i) == 'e') {
        ++i;
        bool negativeExponent = false;
        if (at(i) == '+' || at(i) == '-')
            negativeExponent = text[i++] == '-';
        // Bounded so that it cannot overflow; a longer exponent is left behind
        // and rejects the text below.
        for (; isDigit(at(i)) && number.exponent < 500; ++i)
            number.exponent = number.exponent * 10 + (text[i] - '0');
        if (negativeExponent)
            number.exponent = -number.exponent;
    }

    while (at(i) == ' ')
        ++i;
    return i == text.size();
}

} // namespace

std::string generalNumberText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0.0)
        return "0";

    const DecimalDigits number = shownDigits(value);
    const char separator = decimalSeparator();
    const std::string text = number.exponent > 15 || number.exponent < -3
                                 ? scientificText(number, separator)
                                 : plainText(number, separator);
    return value < 0 ? "-" + text : text;
}

std::optional<double> tryNumberFromText(std::string_view text)
{
    ParsedNumber number;
    if (!readNumberText(text, decimalSeparator(), number))
        return std::nullopt;

    const int power = number.exponent - number.fractionDigits;
    const long double scale = powerOfTen(std::abs(power));
    long double value = power < 0 ? number.value / scale : number.value * scale;
    // Too many digits or too large a power: an overflow or invalid operation
    // in the extended format rejects the text.
    if (!std::isfinite(number.value) || !std::isfinite(scale) || !std::isfinite(value))
        return std::nullopt;
    if (number.negative)
        value = -value;

    const double stored = static_cast<double>(value);
    if (std::isinf(stored))
        throw EOverflow("Floating point overflow");
    return stored;
}

double numberFromText(std::string_view text, double defaultValue)
{
    return tryNumberFromText(text).value_or(defaultValue);
}

} // namespace tallyfix
