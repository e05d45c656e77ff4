// The two recalculations' arithmetic on field values alone: no database, no
// window. Every expectation is worked out by hand in the comments.

#include "data/Exception.h"
#include "recalc/Arithmetic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfix::recalc {
namespace {

struct Bill {
    FieldValue totalPlus, totDiscount, cashAmt, pageAmt, bankIo, takePre, sumPatch;
};

struct Expected {
    double prePay;
    double overPay;
    double prepaymentAfter;
};

struct ChainCase {
    const char* name;
    FieldValue beforeAdvpay;
    std::vector<Bill> bills;
    std::vector<Expected> figures;  // of the bills before any failure
    const char* failure = nullptr;  // the message the chain ends with, if any
};

const FieldValue null;

const ChainCase chainCases[] = {
    {"OpeningPrepaymentCarried",
     // S = 500 + 100 = 600, lines 450: OVER_PAY 150; P = 1000.25 + 150 - 100.
     1000.25,
     {{0.0, 0.0, 500.0, 0.0, 0.0, 100.0, 450.0}},
     {{1000.25, 150, 1050.25}}},
    {"BillWithoutLines",
     // No lines: SUM_PATCH 0, OVER_PAY is the whole S = 10.5 + 200.
     0.0,
     {{10.5, 0.0, 0.0, 200.0, 0.0, 0.0, 0.0}},
     {{0, 210.5, 210.5}}},
    {"OverpaymentClampedAtZero",
     // S = 100 + 60.5 = 160.5 below its lines 400: OVER_PAY 0, P drops by TAKE_PRE.
     1260.75,
     {{0.0, 0.0, 100.0, 0.0, 0.0, 60.5, 400.0}},
     {{1260.75, 0, 1200.25}}},
    {"FractionsCarriedFromBillToBill",
     // 0.25 + 0.75 - 0.5 = 0.5, then 0.5 + 1.125 - 0 = 1.625: nothing rounded.
     0.25,
     {{0.0, 0.0, 0.25, 0.0, 0.0, 0.5, 0.0}, {0.0, 0.0, 1.125, 0.0, 0.0, 0.0, 0.0}},
     {{0.25, 0.75, 0.5}, {0.5, 1.125, 1.625}}},
    {"PrepaymentTakenIsPaidAndTakenBack",
     // TAKE_PRE 30 counts in S (OVER_PAY 30) and leaves P again: P stays 40.
     40.0,
     {{0.0, 0.0, 0.0, 0.0, 0.0, 30.0, 0.0}},
     {{40, 30, 40}}},
    {"NullAmountMidChain",
     // The first bill is figured; the second's null CASH_AMT makes S null.
     0.0,
     {{0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, null, 0.0, 0.0, 0.0, 0.0},
      {0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0}},
     {{0, 10, 10}},
     "Could not convert variant of type (Null) into type (Double)"},
    {"NullOpeningPrepayment",
     null,
     {{0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0}},
     {},
     "Could not convert variant of type (Null) into type (Double)"},
};

class ChainTest : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, FiguresBillByBill)
{
    const ChainCase& c = GetParam();
    std::vector<PaymentBillFigures> figures;
    std::string failure;
    try {
        double prepayment = openingPrepayment(c.beforeAdvpay, FieldValue(0));
        for (const Bill& bill : c.bills) {
            const PaymentBillAmounts amounts{bill.totalPlus, bill.totDiscount, bill.cashAmt, bill.pageAmt,
                                             bill.bankIo,    bill.takePre,     bill.sumPatch};
            figures.push_back(chainStep(prepayment, amounts));
            prepayment = figures.back().prepaymentAfter;
        }
    } catch (const EVariantTypeCastError& error) {
        failure = error.message();
    }

    EXPECT_EQ(failure, c.failure ? c.failure : "");
    ASSERT_EQ(figures.size(), c.figures.size());
    for (size_t i = 0; i < figures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(figures[i].prePay, c.figures[i].prePay);
        EXPECT_EQ(figures[i].overPay, FieldValue(c.figures[i].overPay));
        EXPECT_EQ(figures[i].prepaymentAfter, c.figures[i].prepaymentAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainTest, testing::ValuesIn(chainCases),
                         [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

TEST(LineBalanceTest, RunsDownAndGoesNegativeWithoutClamping)
{
    // 200 - 100 - 50 - 25 = 25, and a line above the balance leaves it negative.
    double balance = 200;
    for (const double patch : {100.0, 50.0, 25.0})
        balance = balanceAfterLine(balance, FieldValue(patch));
    EXPECT_EQ(balance, 25);
    EXPECT_EQ(balanceAfterLine(balance, FieldValue(75.0)), -50);
    EXPECT_THROW(balanceAfterLine(balance, FieldValue()), EVariantTypeCastError);
}

} // namespace
} // namespace tallyfix::recalc
