/*
 * Translates in both directions between the client's XSQLVAR descriptions and buffers and the
 * driver's ColumnInfo and Value. For results, describeColumn classifies a column, allocateBuffers
 * gives the variables memory to be fetched into, and readColumn turns a filled buffer into a
 * Value, so the buffers must be in place before a fetch. For parameters, ParameterWriter chooses a
 * type to send for each value and points the target variables at its own scalars, indicators and
 * null bytes or, for text, straight at the bound values. Writer and values must therefore both
 * stay alive and unchanged until the statement has run.
 */
#include "driver/Codec.h"

#include "driver/Failure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tallyfix::dbx::fb {
namespace {

// The lowest bit of sqltype only says that the variable may be null; it has to be masked off
// before comparing with the SQL_ constants.
constexpr int baseType(int sqltype) { return sqltype & ~1; }

FieldType columnType(const XSQLVAR& var)
{
    // NUMERIC and DECIMAL arrive as whole numbers with a scale, so the storage type alone does not
    // decide: a SQL_LONG with scale -2 is BCD, with scale 0 an Integer.
    const bool scaled = var.sqlscale != 0;
    switch (baseType(var.sqltype)) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_NULL:
        return FieldType::String;
    case SQL_SHORT:
        return scaled ? FieldType::BCD : FieldType::SmallInt;
    case SQL_LONG:
        return scaled ? FieldType::BCD : FieldType::Integer;
    case SQL_INT64:
        return scaled ? FieldType::BCD : FieldType::LargeInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FieldType::Float;
    case SQL_TYPE_DATE:
        return FieldType::Date;
    case SQL_TYPE_TIME:
        return FieldType::Time;
    case SQL_TIMESTAMP:
        return FieldType::TimeStamp;
    case SQL_BLOB:
        return var.sqlsubtype == 1 ? FieldType::Memo : FieldType::Blob;
    case SQL_BOOLEAN:
        return FieldType::Boolean;
    default:
        return FieldType::Unknown;
    }
}

// Size of the data a variable of this description occupies in a buffer.
size_t dataSize(const XSQLVAR& var)
{
    // A VARYING buffer starts with a two-byte length, so VARCHAR(10) in a one-byte character set
    // takes 12 bytes. A negative length counts as 0, and other types get at least one byte so that
    // no variable is left without room.
    const size_t length = static_cast<size_t>(std::max<ISC_SHORT>(var.sqllen, 0));
    return baseType(var.sqltype) == SQL_VARYING ? length + 2 : std::max<size_t>(length, 1);
}

// Copies through memcpy because the bytes may stand at an address not aligned for T, and reading
// them through a cast pointer would be undefined.
template <typename T>
T load(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Days since 1858-11-17 (the client's date origin) as a civil date.
void civilFromDays(int64_t days, int& year, unsigned& month, unsigned& day)
{
    // Shift to 0000-03-01 based eras of 400 years (146097 days).
    const int64_t z = days + 678881;
    // C++ division rounds towards zero; taking off 146096 first makes it round down for negative
    // days, so z = -1 falls in era -1 and not in era 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days, so that dividing by 365 gives the year within the
    // era, 0 to 399.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years are counted from 1 March, which puts the leap day last and lets one formula cover all
    // month lengths. Day 0 gives z 678881, era 4, yearOfEra 258, dayOfYear 261 and shiftedMonth 8,
    // which is 17 November 1858.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year, so they belong to the next calendar year.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// Days between 1858-11-17 and 1899-12-30, the origin of date-time numbers.
constexpr int dateTimeOrigin = 15018;
// A floating-point constant, so that dividing an ISC_TIME by it keeps the fraction: 432000000
// units, midday, give 0.5.
constexpr double timeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

std::string dateText(ISC_DATE date)
{
    int year;
    unsigned month, day;
    civilFromDays(date, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
    return text;
}

std::string timeText(ISC_TIME time)
{
    // ISC_TIME counts ten-thousandths of a second since midnight: 452965000 splits into 45296
    // seconds and 5000, giving "12:34:56.5000". The fraction is left out when it is zero.
    const unsigned fraction = time % ISC_TIME_SECONDS_PRECISION;
    const unsigned seconds = time / ISC_TIME_SECONDS_PRECISION;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    std::string result = text;
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%04u", fraction);
        result += text;
    }
    return result;
}

// A scaled whole number (NUMERIC, DECIMAL) as exact decimal text.
std::string scaledText(int64_t value, int scale)
{
    const bool negative = value < 0;
    // Work with the magnitude as unsigned so the smallest value has one too.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        digits.append(static_cast<size_t>(scale), '0');
    } else if (scale < 0) {
        // Zeros are put in front until one digit is left before the point: -5 with scale -2 goes
        // from "5" to "005" to "0.05", and the sign is added last, giving "-0.05".
        const size_t decimals = static_cast<size_t>(-scale);
        if (digits.size() <= decimals)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

void readScaled(int64_t raw, int scale, Value& out)
{
    out.integer = raw;
    out.number = scale < 0 ? static_cast<double>(raw) / std::pow(10.0, -scale)
                           : static_cast<double>(raw) * std::pow(10.0, scale);
    out.text = scaledText(raw, scale);
}

void readWhole(int64_t raw, const XSQLVAR& var, Value& out)
{
    if (var.sqlscale == 0)
        out.integer = raw;
    else
        readScaled(raw, var.sqlscale, out);
}

} // namespace

ColumnInfo describeColumn(const XSQLVAR& var)
{
    ColumnInfo info;
    // The alias is the name the query gives the column; the source column's name serves when there
    // is none. Both are copied by their stated length, without relying on a terminator.
    if (var.aliasname_length > 0)
        info.name.assign(var.aliasname, static_cast<size_t>(var.aliasname_length));
    else
        info.name.assign(var.sqlname, static_cast<size_t>(std::max<ISC_SHORT>(var.sqlname_length, 0)));
    info.type = columnType(var);
    if (info.type == FieldType::String)
        info.size = std::max<ISC_SHORT>(var.sqllen, 0);
    // A clear null bit means that the server never sends null for this column.
    info.required = (var.sqltype & 1) == 0;
    // A column without a source table column is computed (an expression,
    // a constant, an aggregate).
    info.readOnly = var.relname_length <= 0 || var.sqlname_length <= 0;
    return info;
}

// Works in two passes: the offsets are added up first and the pointers set only when both vectors
// have their final size, since a vector that grows would move its data. For the same reason
// neither vector may be resized while `sqlda` is in use.
void allocateBuffers(Sqlda& sqlda, std::vector<std::byte>& storage, std::vector<short>& indicators)
{
    const int count = sqlda->sqld;
    std::vector<size_t> offsets(static_cast<size_t>(count));
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        offsets[static_cast<size_t>(i)] = total;
        // Rounds each size up to a multiple of 8 so that every variable starts at an aligned
        // offset: 12 bytes take 16, 2 bytes take 8.
        total += (dataSize(sqlda[i]) + 7) & ~size_t{7};
    }
    storage.assign(total, std::byte{0});
    indicators.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        XSQLVAR& var = sqlda[i];
        var.sqldata = reinterpret_cast<ISC_SCHAR*>(storage.data() + offsets[static_cast<size_t>(i)]);
        var.sqlind = &indicators[static_cast<size_t>(i)];
    }
}

void readColumn(const XSQLVAR& var, FieldType type, Transaction& transaction, Value& out)
{
    out.type = type;
    // The indicator is consulted only when the null bit is set. For a null the remaining members
    // of `out` keep what they held before, so a caller has to test isNull first.
    out.isNull = (var.sqltype & 1) && *var.sqlind < 0;
    if (out.isNull)
        return;
    const char* data = var.sqldata;
    switch (baseType(var.sqltype)) {
    case SQL_TEXT:
        // The full declared length is taken, so the blanks that pad a CHAR value stay in the text.
        out.text.assign(data, static_cast<size_t>(var.sqllen));
        break;
    case SQL_VARYING:
        // The first two bytes hold the actual length, the text follows them.
        out.text.assign(data + 2, load<unsigned short>(data));
        break;
    case SQL_SHORT:
        readWhole(load<int16_t>(data), var, out);
        break;
    case SQL_LONG:
        readWhole(load<int32_t>(data), var, out);
        break;
    case SQL_INT64:
        readWhole(load<int64_t>(data), var, out);
        break;
    case SQL_FLOAT:
        out.number = load<float>(data);
        break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        out.number = load<double>(data);
        break;
    case SQL_BOOLEAN:
        out.integer = load<unsigned char>(data) != 0;
        break;
    // Dates and times come as ISO text, and as a number of days since
    // 1899-12-30 with the time of day as its fraction.
    case SQL_TYPE_DATE: {
        const auto date = load<ISC_DATE>(data);
        out.text = dateText(date);
        out.number = date - dateTimeOrigin;
        break;
    }
    case SQL_TYPE_TIME: {
        const auto time = load<ISC_TIME>(data);
        out.text = timeText(time);
        out.number = time / timeUnitsPerDay;
        break;
    }
    case SQL_TIMESTAMP: {
        const auto stamp = load<ISC_TIMESTAMP>(data);
        out.text = dateText(stamp.timestamp_date) + " " + timeText(stamp.timestamp_time);
        // Whole days and the part of the day are added: date 15019 at midday gives 1 + 0.5 = 1.5,
        // with the text "1899-12-31 12:00:00".
        out.number = (stamp.timestamp_date - dateTimeOrigin) + stamp.timestamp_time / timeUnitsPerDay;
        break;
    }
    case SQL_BLOB: {
        out.text.clear();
        // The buffer holds only the blob's identifier; the contents are fetched separately, which
        // is why reading a column needs the transaction.
        BlobReader blob(transaction, load<ISC_QUAD>(data));
        blob.readAll(out.text);
        break;
    }
    default:
        throw DriverError(InvalidFieldType, "Unsupported column type " + std::to_string(var.sqltype));
    }
}

// `values` must hold at least as many entries as `described` has variables; this is not checked
// here, Command::bind does it. Each call reuses the writer's members, so variables filled by an
// earlier call are no longer valid.
void ParameterWriter::write(const Sqlda& described, const std::vector<Value>& values, Sqlda& target)
{
    const int count = described->sqld;
    target.reset(count);
    target->sqld = static_cast<ISC_SHORT>(count);
    // Sized before the loop, because writeOne stores the addresses of these elements and a later
    // resize could move them.
    scalars_.resize(static_cast<size_t>(count));
    indicators_.resize(static_cast<size_t>(count));
    size_t largest = 8;
    for (int i = 0; i < count; ++i)
        largest = std::max(largest, dataSize(described[i]));
    // One zeroed block serves all null parameters; it is as large as the largest of them, as a
    // null keeps its described length.
    nullData_.assign(largest, std::byte{0});
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<size_t>(i);
        target[i] = described[i];
        writeOne(described[i], values[index], target[i], scalars_[index], indicators_[index]);
    }
}

void ParameterWriter::writeOne(const XSQLVAR& described, const Value& value, XSQLVAR& target,
                               Scalar& scalar, short& indicator)
{
    indicator = value.isNull ? -1 : 0;
    target.sqlind = &indicator;
    if (value.isNull) {
        // The null bit is forced on even for a parameter described as not null, so that the
        // indicator is looked at and the server itself judges the null.
        target.sqltype = static_cast<ISC_SHORT>(described.sqltype | 1);
        target.sqldata = reinterpret_cast<ISC_SCHAR*>(nullData_.data());
        return;
    }
    const int type = baseType(described.sqltype);
    // Replaces the described type with the one really sent. Scale and subtype are cleared because
    // the data no longer follows the description.
    auto send = [&](int sqltype, size_t length, void* data) {
        target.sqltype = static_cast<ISC_SHORT>(sqltype | 1);
        target.sqllen = static_cast<ISC_SHORT>(length);
        target.sqlscale = 0;
        target.sqlsubtype = 0;
        target.sqldata = static_cast<ISC_SCHAR*>(data);
    };
    switch (fieldClass(value.type)) {
    case FieldClass::Whole:
    case FieldClass::LargeWhole: {
        const int64_t whole = value.integer;
        const bool exact = described.sqlscale == 0;
        // The parameter's own type is used only if the value fits and there is no scale. 40000 for
        // a SMALLINT goes out as a 64-bit integer, so the server sees the real number and not a
        // truncated one; 5 for a NUMERIC(9,2) goes the same way with scale 0, and the server
        // converts it to 5.00.
        if (exact && type == SQL_SHORT && whole >= INT16_MIN && whole <= INT16_MAX) {
            scalar.shortValue = static_cast<int16_t>(whole);
            send(SQL_SHORT, sizeof(int16_t), &scalar.shortValue);
        } else if (exact && type == SQL_LONG && whole >= INT32_MIN && whole <= INT32_MAX) {
            scalar.longValue = static_cast<int32_t>(whole);
            send(SQL_LONG, sizeof(int32_t), &scalar.longValue);
        } else {
            scalar.int64Value = whole;
            send(SQL_INT64, sizeof(int64_t), &scalar.int64Value);
        }
        return;
    }
    case FieldClass::Fractional:
    case FieldClass::Decimal:
        scalar.doubleValue = value.number;
        send(SQL_DOUBLE, sizeof(double), &scalar.doubleValue);
        return;
    case FieldClass::Truth:
        scalar.booleanValue = value.integer != 0;
        send(SQL_BOOLEAN, 1, &scalar.booleanValue);
        return;
    default:
        break;
    }
    // Text, and dates and times as text: the server converts to the
    // parameter's type.
    if (value.text.size() > static_cast<size_t>(std::numeric_limits<ISC_SHORT>::max()))
        throw DriverError(InvalidLength, "Text parameter longer than 32767 bytes");
    // The text is not copied: the variable points into the bound value. The cast is needed only
    // because sqldata is a non-const pointer.
    send(SQL_TEXT, value.text.size(), const_cast<char*>(value.text.data()));
    // A text parameter keeps its character set; other kinds take the text as is.
    if (type == SQL_TEXT || type == SQL_VARYING)
        target.sqlsubtype = described.sqlsubtype;
}

} // namespace tallyfix::dbx::fb
