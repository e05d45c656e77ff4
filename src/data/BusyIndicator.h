#pragma once
// The busy pointer: shown while a connection opens and while a cache writes
// its changes back, the two waits the operator is told about. The data layer
// knows no window, so the program installs the one indicator that shows it
// (the window's wait cursor) at start-up; without one nothing is shown.

namespace tallyfix {

class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    // Calls nest: every begin() is followed by one end().
    virtual void begin() noexcept = 0;
    virtual void end() noexcept = 0;
};

// Installs `indicator` for its lifetime (used on the window's thread only),
// putting back the one installed before when it goes.
class BusyIndicatorInstallation {
public:
    explicit BusyIndicatorInstallation(BusyIndicator& indicator) noexcept;
    ~BusyIndicatorInstallation();
    BusyIndicatorInstallation(const BusyIndicatorInstallation&) = delete;
    BusyIndicatorInstallation& operator=(const BusyIndicatorInstallation&) = delete;

private:
    BusyIndicator* m_previous;
};

// Shows busy from its construction to its end, whichever way the scope is left.
class BusyScope {
public:
    BusyScope() noexcept;
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyIndicator* m_indicator;
};

} // namespace tallyfix
