#pragma once
// Named components, as the form owns them, and the list that finds one by
// name (a cache finds its provider by the provider's name).

#include <string>
#include <vector>

namespace tallyfix {

class TComponent {
public:
    explicit TComponent(std::string name) : m_name(std::move(name)) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const noexcept { return m_name; }

private:
    std::string m_name;
};

// The components of one owner (the form), in creation order. Owns nothing.
class TComponentList {
public:
    void add(TComponent* component) { m_components.push_back(component); }
    void remove(TComponent* component);
    // Exact-name lookup, as the form resolves references; nullptr when absent.
    TComponent* find(const std::string& name) const;

private:
    std::vector<TComponent*> m_components;
};

} // namespace tallyfix
