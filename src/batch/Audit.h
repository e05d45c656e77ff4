#pragma once
// The audits (supplier --all --dry-run, bill --all --dry-run): every plan of
// the whole database from one read pass, one query ordered by supplier then
// bill (by receiving bill then line), computed with the same arithmetic and
// value rules as the per-item plans, so the figures are theirs; no statement
// per item.

#include <string>
#include <vector>

namespace tallyfix {
class TSQLQuery;
}

namespace tallyfix::batch {

class Reporter;

void auditSuppliers(TSQLQuery& reader, Reporter& reporter);
void auditReceivingBills(TSQLQuery& reader, Reporter& reporter);

// Every supplier code, in code order.
std::vector<std::string> allSuppliers(TSQLQuery& reader);
// Every receiving bill number that payment lines name, in number order.
std::vector<std::string> allReceivingBillsWithLines(TSQLQuery& reader);

} // namespace tallyfix::batch
