#pragma once
// The audits (every supplier, every receiving bill with lines): every plan
// of the whole database from one read pass, one query ordered by supplier
// then bill (by receiving bill then line), computed with the same arithmetic
// and value rules as the per-item plans, so the figures are theirs; no
// statement per item. Nothing is written. tallyfix-batch's --all --dry-run
// and the window's audit both run these.

#include "run/ItemResult.h"

#include <string>
#include <vector>

namespace tallyfix {
class TSQLQuery;
}

namespace tallyfix::run {

// Who hears of an audit: the estimate of its items first, then each item's
// plan as the read pass completes it (a failure as a Failed result).
class AuditObserver {
public:
    virtual ~AuditObserver() = default;
    // The number of items the audit expects (counted before the read pass).
    virtual void expectItems(size_t count) { (void)count; }
    // One item planned; its cells hold every value now and after.
    virtual void itemAudited(const ItemResult& result) = 0;
    // Read between two items: true ends the audit there, the items so far
    // told, none after.
    virtual bool stopRequested() { return false; }
};

// Each returns false when the observer stopped it before its last item.
bool auditSuppliers(TSQLQuery& reader, AuditObserver& observer);
bool auditReceivingBills(TSQLQuery& reader, AuditObserver& observer);

// Every supplier code, in code order.
std::vector<std::string> allSuppliers(TSQLQuery& reader);
// Every receiving bill number that payment lines name, in number order.
std::vector<std::string> allReceivingBillsWithLines(TSQLQuery& reader);

} // namespace tallyfix::run
