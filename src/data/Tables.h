#pragma once
// The tables and columns of the payables database that the program's code
// names: fields, parameters and the cells of a change set look them up by
// these names. The recalculation's SQL texts are written out whole, exactly
// as they run, in src/recalc/Statements.cpp; the journal's few reads of the
// payables are built from these names.

namespace tallyfix::tables {

// Payment bills: one settlement of a supplier's account.
namespace PAY_MASTER {
inline constexpr const char* Table = "PAY_MASTER";
inline constexpr const char* MASTERBILLID = "MASTERBILLID";
inline constexpr const char* PROVIDER_ID = "PROVIDER_ID";
inline constexpr const char* PROJ_ID = "PROJ_ID";
inline constexpr const char* CASH_AMT = "CASH_AMT";
inline constexpr const char* PAGE_AMT = "PAGE_AMT";
inline constexpr const char* BANK_IO = "BANK_IO";
inline constexpr const char* PRE_PAY = "PRE_PAY";
inline constexpr const char* TAKE_PRE = "TAKE_PRE";
inline constexpr const char* TOT_DISCOUNT = "TOT_DISCOUNT";
inline constexpr const char* TOT_PATCH = "TOT_PATCH";
inline constexpr const char* TOT_NPAY = "TOT_NPAY";
inline constexpr const char* OVER_PAY = "OVER_PAY";
inline constexpr const char* TOTAL_PLUS = "TOTAL_PLUS";
inline constexpr const char* MONTHCASH_DIS = "MONTHCASH_DIS";
} // namespace PAY_MASTER

// Payment lines: part of one receiving bill settled from one payment bill.
namespace PAY_SUB {
inline constexpr const char* Table = "PAY_SUB";
inline constexpr const char* MASTERBILLID = "MASTERBILLID";
inline constexpr const char* TRAN_BILLID = "TRAN_BILLID";
inline constexpr const char* LINE_NO = "LINE_NO";
inline constexpr const char* PATCH_AMT = "PATCH_AMT";
inline constexpr const char* SURPLUS = "SURPLUS";
inline constexpr const char* NEW_SURPLUS = "NEW_SURPLUS";
} // namespace PAY_SUB

// Suppliers.
namespace PROVIDER {
inline constexpr const char* Table = "PROVIDER";
inline constexpr const char* PROVIDER_ID = "PROVIDER_ID";
inline constexpr const char* BEFORE_ADVPAY = "BEFORE_ADVPAY";
inline constexpr const char* ADVPAY = "ADVPAY";
} // namespace PROVIDER

// Receiving bills: goods taken into storage from a supplier.
namespace INSTORAGE_MASTER {
inline constexpr const char* Table = "INSTORAGE_MASTER";
inline constexpr const char* MASTERBILLID = "MASTERBILLID";
inline constexpr const char* PROVIDER_ID = "PROVIDER_ID";
inline constexpr const char* TOTAL_MONEY = "TOTAL_MONEY";
inline constexpr const char* TOTAL_DISCOUNT = "TOTAL_DISCOUNT";
inline constexpr const char* TOTAL_DISCOUNT2 = "TOTAL_DISCOUNT2";
inline constexpr const char* NOW_PAY = "NOW_PAY";
inline constexpr const char* SURPLUS = "SURPLUS";
} // namespace INSTORAGE_MASTER

// Computed columns of the supplier's bill query.
inline constexpr const char* SUM_PATCH = "SUM_PATCH";
inline constexpr const char* COVER_PAY = "COVER_PAY";

} // namespace tallyfix::tables
