#pragma once
// The arithmetic of the two recalculations, on field values alone: no
// database, no cache. Null amounts fail where the value rules say (converting
// null to a double raises EVariantTypeCastError).

#include "data/FieldValue.h"

namespace tallyfix::recalc {

// The amounts of one payment bill that its prepayment chain step reads.
struct PaymentBillAmounts {
    FieldValue totalPlus;
    FieldValue totDiscount;
    FieldValue cashAmt;
    FieldValue pageAmt;
    FieldValue bankIo;
    FieldValue takePre;
    FieldValue sumPatch;  // the sum of the bill's payment lines, 0 without lines
};

// What one step of the chain gives a bill.
struct PaymentBillFigures {
    double prePay = 0;          // the prepayment at hand before the bill
    FieldValue overPay;         // the bill's overpayment, never below 0
    double prepaymentAfter = 0; // carried, with its fraction, to the next bill
};

// The running prepayment before the first bill: the supplier's opening
// prepayment plus the grid's running column (0 when the chain starts).
double openingPrepayment(const FieldValue& beforeAdvpay, const FieldValue& coverPay);

// One bill of the chain, from the prepayment carried to it.
PaymentBillFigures chainStep(double prepayment, const PaymentBillAmounts& bill);

// A column's running sum as SQL's SUM gives it, one value more: nulls are
// left out, and the sum stays null while every value was null.
FieldValue columnSumWith(const FieldValue& sum, const FieldValue& value);

// One payment line of a receiving bill: its balance after it, from the
// balance before it.
double balanceAfterLine(double balance, const FieldValue& patchAmt);

} // namespace tallyfix::recalc
