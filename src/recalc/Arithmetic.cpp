/*
 * Works out the prepayment carried from bill to bill, each chainStep taking the previous one's
 * prepaymentAfter, and the running sums and balances.
 */
#include "recalc/Arithmetic.h"

namespace tallyfix::recalc {

double openingPrepayment(const FieldValue& beforeAdvpay, const FieldValue& coverPay)
{
    return (beforeAdvpay + coverPay).toDouble();
}

PaymentBillFigures chainStep(double prepayment, const PaymentBillAmounts& bill)
{
    PaymentBillFigures figures;
    figures.prePay = prepayment;
    // Summed as field values in this order, so a null anywhere fails here.
    const double sum = (bill.totalPlus + bill.totDiscount + bill.cashAmt + bill.pageAmt
                        + bill.bankIo + bill.takePre)
                           .toDouble();
    figures.overPay = FieldValue(sum) - bill.sumPatch;
    // Raised to 0 before the carry: sum 400 against lines of 450 takes nothing from the
    // prepayment.
    if (figures.overPay < FieldValue(0))
        figures.overPay = FieldValue(0.0);
    // With 100 at hand, overPay 50 and takePre 30, 120 is carried on.
    figures.prepaymentAfter = (FieldValue(prepayment) + figures.overPay - bill.takePre).toDouble();
    return figures;
}

FieldValue columnSumWith(const FieldValue& sum, const FieldValue& value)
{
    if (value.isNull())
        return sum;
    return sum.isNull() ? FieldValue(value.toDouble()) : FieldValue(sum.toDouble() + value.toDouble());
}

double balanceAfterLine(double balance, const FieldValue& patchAmt)
{
    // Converted before the subtraction, so a null amount raises here.
    const double patch = patchAmt.toDouble();
    return (FieldValue(balance) - FieldValue(patch)).toDouble();
}

} // namespace tallyfix::recalc
