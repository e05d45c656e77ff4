#include "data/Component.h"

#include <algorithm>
#include <strings.h>

namespace tallyfix {

void TComponentList::remove(TComponent* component)
{
    m_components.erase(std::remove(m_components.begin(), m_components.end(), component),
                       m_components.end());
}

TComponent* TComponentList::find(const std::string& name) const
{
    // Component names are identifiers; the form compares them without regard to case.
    for (TComponent* component : m_components)
        if (strcasecmp(component->Name().c_str(), name.c_str()) == 0)
            return component;
    return nullptr;
}

} // namespace tallyfix
