#pragma once
// The busy pointer of the data layer shown as Qt's wait cursor over the
// whole application.

#include "data/BusyIndicator.h"

namespace tallyfix::ui {

class BusyCursor final : public BusyIndicator {
public:
    // Pushes the wait cursor on the application's override-cursor stack.
    void begin() noexcept override;
    // Pops it, giving back whatever pointer showed before.
    void end() noexcept override;
};

} // namespace tallyfix::ui
