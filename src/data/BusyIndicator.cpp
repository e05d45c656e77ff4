#include "data/BusyIndicator.h"

namespace tallyfix {
namespace {

// The installed indicator. One per process, as there is one pointer on the
// screen; only the window's thread touches it.
BusyIndicator* g_indicator = nullptr;

} // namespace

BusyIndicatorInstallation::BusyIndicatorInstallation(BusyIndicator& indicator) noexcept
    : m_previous(g_indicator)
{
    g_indicator = &indicator;
}

BusyIndicatorInstallation::~BusyIndicatorInstallation() { g_indicator = m_previous; }

// The scope keeps the indicator it began with, so that it ends the same one
// even if another is installed meanwhile.
BusyScope::BusyScope() noexcept : m_indicator(g_indicator)
{
    if (m_indicator)
        m_indicator->begin();
}

BusyScope::~BusyScope()
{
    if (m_indicator)
        m_indicator->end();
}

} // namespace tallyfix
