/*
 * Turns the row counts of a DataShape into script text; nothing here connects to a database. The
 * first block nests suppliers, payment bills and their lines. The second makes receiving bills,
 * spread over the same suppliers, and the lines that settle them. Supplier codes are built both in
 * C++ and in the SQL, and the two must agree for a caller to find the generated rows.
 */
#include "DataGenerator.h"

#include <cstdio>

namespace tallyfix::bench {

std::string supplierCode(int i)
{
    // Must match the script's 'S' || LPAD(s, 7, '0'): 12 gives S0000012 in both. Above 9,999,999
    // they part, because %07d widens while LPAD cuts.
    char code[16];
    std::snprintf(code, sizeof code, "S%07d", i);
    return code;
}

std::string generateDataSql(const DataShape& shape)
{
    // Bill numbers sort in the order they are made: the supplier's code and
    // a zero-padded counter.
    char script[4096];
    // The terminator becomes ^ because the block bodies contain semicolons. The %d order is the
    // argument order below: the fifth is MOD's divisor, which falls back to 1 so that zero
    // suppliers cannot divide by zero. With 3 suppliers, receiving bill 4 goes to S0000001. The
    // text must stay within the buffer, since snprintf cuts off the rest.
    std::snprintf(script, sizeof script, R"(SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE s INTEGER = 0;
  DECLARE b INTEGER;
  DECLARE l INTEGER;
  DECLARE sup VARCHAR(10);
  DECLARE bill VARCHAR(20);
BEGIN
  WHILE (s < %d) DO BEGIN
    sup = 'S' || LPAD(s, 7, '0');
    INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME, BEFORE_ADVPAY, ADVPAY)
      VALUES (:sup, 'Supplier ' || :s, 1000.5, 0);
    b = 0;
    WHILE (b < %d) DO BEGIN
      bill = 'P' || :sup || LPAD(b, 7, '0');
      INSERT INTO PAY_MASTER (MASTERBILLID, PROVIDER_ID, PROJ_ID, CASH_AMT, PAGE_AMT, BANK_IO,
          PRE_PAY, TAKE_PRE, TOT_DISCOUNT, TOT_PATCH, TOT_NPAY, OVER_PAY, TOTAL_PLUS, MONTHCASH_DIS)
        VALUES (:bill, :sup, 'PRJ' || MOD(:b, 37), 100.25 + MOD(:b, 13), 20, 5.5, 0, MOD(:b, 7),
          1.5, 0, 0, 0, 10 + MOD(:b, 5), 0);
      l = 0;
      WHILE (l < %d) DO BEGIN
        INSERT INTO PAY_SUB (MASTERBILLID, LINE_NO, TRAN_BILLID, PATCH_AMT, SURPLUS, NEW_SURPLUS, REMARK)
          VALUES (:bill, :l, NULL, 3.25 + :l, 0, 0, 'line');
        l = l + 1;
      END
      b = b + 1;
    END
    s = s + 1;
  END
END^
EXECUTE BLOCK AS
  DECLARE n INTEGER = 0;
  DECLARE l INTEGER;
  DECLARE bill VARCHAR(20);
BEGIN
  WHILE (n < %d) DO BEGIN
    bill = 'I' || LPAD(n, 9, '0');
    INSERT INTO INSTORAGE_MASTER (MASTERBILLID, PROVIDER_ID, TOTAL_MONEY, TOTAL_DISCOUNT,
        TOTAL_DISCOUNT2, NOW_PAY, SURPLUS)
      VALUES (:bill, 'S' || LPAD(MOD(:n, %d), 7, '0'), 1000, 10, 5, 100, -1);
    l = 0;
    WHILE (l < %d) DO BEGIN
      INSERT INTO PAY_SUB (MASTERBILLID, LINE_NO, TRAN_BILLID, PATCH_AMT, SURPLUS, NEW_SURPLUS, REMARK)
        VALUES ('X' || :bill || '-' || :l, :l, :bill, 100 + :l, 0, 0, 'settles');
      l = l + 1;
    END
    n = n + 1;
  END
END^
SET TERM ; ^
)",
                  shape.suppliers, shape.billsPerSupplier, shape.linesPerBill, shape.negativeBills,
                  shape.suppliers > 0 ? shape.suppliers : 1, shape.linesPerNegativeBill);
    return script;
}

} // namespace tallyfix::bench
