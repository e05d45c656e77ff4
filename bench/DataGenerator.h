#pragma once
// Benchmark data: an SQL script (run by isql after the schema) that fills the
// four tables with generated suppliers, payment bills, payment lines and
// receiving bills, all inside EXECUTE BLOCKs so the server does the looping.

#include <string>

namespace tallyfix::bench {

struct DataShape {
    int suppliers = 1;           // S0000000, S0000001, ...
    int billsPerSupplier = 1000; // PAY_MASTER rows per supplier
    int linesPerBill = 1;        // PAY_SUB rows per payment bill
    int negativeBills = 0;       // INSTORAGE_MASTER rows with SURPLUS < 0, spread over the suppliers
    int linesPerNegativeBill = 5;// PAY_SUB rows settling each of them
};

std::string generateDataSql(const DataShape& shape);

// The code of supplier i.
std::string supplierCode(int i);

} // namespace tallyfix::bench
