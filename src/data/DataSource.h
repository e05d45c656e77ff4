#pragma once
// A data source links a data set to the controls that show it.

#include "data/Component.h"
#include "data/DataSet.h"

namespace tallyfix {

class TDataSource : public TComponent {
public:
    explicit TDataSource(std::string name) : TComponent(std::move(name)) {}

    TDataSet* DataSet() const noexcept { return m_dataSet; }
    void setDataSet(TDataSet* dataSet) noexcept { m_dataSet = dataSet; }

private:
    TDataSet* m_dataSet = nullptr;
};

} // namespace tallyfix
