#pragma once
// Plans the items to come on data components of its own, beside those of
// the run: the automatic run plans the next receiving bills or suppliers
// while its own caches hold the item at hand, so their journal entries can
// be made durable together (one wait for the disk for many items). The run
// still plans and applies each item in its own caches; a plan made here is
// only ever recorded, and the recorder compares it with the run's own.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/SQLDataSet.h"
#include "recalc/Recalculator.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyfix::recalc {

// How many items a journaled run plans ahead of their turn and records
// together: their journal entries wait for the disk once, not once each.
inline constexpr size_t kItemsPlannedAhead = 32;

class LookAhead {
public:
    // Works on the run's connection, its supplier cache holding the fields
    // every supplier cache holds (so the same value rules apply); the run's
    // other components are not used. readsStoredValues: as the run's
    // recalculator is set.
    LookAhead(const DataComponents& run, bool readsStoredValues);
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Plans the items from `first` on and tells the recorder of them
    // together; returns where the next look-ahead starts. Called with the
    // same keys of a kind and a growing `first`, once every item before
    // `first` has been applied.
    size_t recordAhead(ChangeRecorder& recorder, ItemKind kind, const std::vector<std::string>& keys, size_t first);

private:
    using Plans = std::vector<std::pair<std::string, ChangeSet>>;

    // The keys to plan from `first` on: up to a chunk, ending before a key
    // met twice in it.
    static std::vector<std::string> keysAhead(const std::vector<std::string>& keys, size_t first);
    ChangeSet plan(ItemKind kind, const std::string& key);
    // Plans until one fails or raises.
    Plans planOneByOne(ItemKind kind, const std::vector<std::string>& keys);
    // Suppliers with one statement in all, where one by one each would take
    // one; one by one when the statement fails.
    Plans planSuppliers(const std::vector<std::string>& suppliers);
    std::optional<std::map<std::string, ChangeSet>> planSupplierChunk(const std::vector<std::string>& suppliers);
    // Receiving bills with two statements in all, where one by one each
    // would take two; one by one when the statements fail.
    Plans planReceivingBills(const std::vector<std::string>& bills);
    // What a receiving bill's plan reads: whether its row was found, its
    // starting balance, its stored balance and its payment lines.
    struct ChunkBill {
        bool found = false;
        double start = 0;
        FieldValue stored;
        std::vector<PaymentLine> lines;
    };
    std::map<std::string, ChunkBill> readReceivingBills(const std::vector<std::string>& bills);

    TComponentList m_components;
    std::unique_ptr<TSQLDataSet> m_billSource;
    std::unique_ptr<TDataSetProvider> m_billProvider;
    std::unique_ptr<TClientDataSet> m_supplierBills;
    std::unique_ptr<TSQLDataSet> m_lineSource;
    std::unique_ptr<TDataSetProvider> m_lineProvider;
    std::unique_ptr<TClientDataSet> m_paymentLines;
    std::unique_ptr<TSQLQuery> m_reader;
    std::unique_ptr<TSQLQuery> m_chunkLines;
    std::unique_ptr<TSQLQuery> m_chunkBalances;
    std::string m_suppliersChunk;
    bool m_readsStoredValues;
    RecalcObserver m_silent;
    Recalculator m_planner;
};

} // namespace tallyfix::recalc
