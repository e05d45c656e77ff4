#pragma once
// Conversions between the client library's XSQLVAR buffers and the values
// and column descriptions of the driver boundary.

#include "driver/DbxDriver.h"
#include "driver/Handles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyfix::dbx::fb {

// The description of one result column.
ColumnInfo describeColumn(const XSQLVAR& var);

// Points every variable of `sqlda` at a buffer of its described size, taken
// from `storage` and `indicators`.
void allocateBuffers(Sqlda& sqlda, std::vector<std::byte>& storage, std::vector<short>& indicators);

// Reads one fetched column into `out` (of kind `type`). Large objects are read
// whole through `transaction`.
void readColumn(const XSQLVAR& var, FieldType type, Transaction& transaction, Value& out);

// Fills the input variables of a statement from bound values. Numbers are
// sent in the parameter's own type where they can be (a double to a DOUBLE
// PRECISION parameter, a whole number to INTEGER); otherwise in a type the
// server converts from (64-bit integer, double or text).
class ParameterWriter {
public:
    // `described` holds the server's description of the parameters; `target`
    // gets the variables to send. The values must outlive the execution.
    void write(const Sqlda& described, const std::vector<Value>& values, Sqlda& target);

private:
    union Scalar {
        int16_t shortValue;
        int32_t longValue;
        int64_t int64Value;
        double doubleValue;
        unsigned char booleanValue;
    };
    void writeOne(const XSQLVAR& described, const Value& value, XSQLVAR& target, Scalar& scalar,
                  short& indicator);

    std::vector<Scalar> scalars_;
    std::vector<short> indicators_;
    std::vector<std::byte> nullData_;
};

} // namespace tallyfix::dbx::fb
