// Prints the benchmark data script for a given shape, to feed isql after the
// schema:  tallyfix_gendata SUPPLIERS BILLS_PER_SUPPLIER LINES_PER_BILL NEGATIVE_BILLS [LINES_PER_NEGATIVE_BILL]
#include "DataGenerator.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SUPPLIERS BILLS_PER_SUPPLIER LINES_PER_BILL NEGATIVE_BILLS "
                             "[LINES_PER_NEGATIVE_BILL]\n", argv[0]);
        return 2;
    }
    tallyfix::bench::DataShape shape;
    shape.suppliers = std::atoi(argv[1]);
    shape.billsPerSupplier = std::atoi(argv[2]);
    shape.linesPerBill = std::atoi(argv[3]);
    shape.negativeBills = std::atoi(argv[4]);
    if (argc > 5)
        shape.linesPerNegativeBill = std::atoi(argv[5]);
    std::fputs(tallyfix::bench::generateDataSql(shape).c_str(), stdout);
    std::puts("COMMIT;");
    return 0;
}
