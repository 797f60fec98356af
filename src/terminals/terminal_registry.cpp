#include "terminals/terminal_registry.hpp"

#include <algorithm>

TerminalRegistry::TerminalRegistry()
    : list_(std::make_shared<const TerminalList>())
{
}

TerminalSnapshot TerminalRegistry::snapshot() const
{
    std::lock_guard lock(list_mutex_);
    return list_;
}

void TerminalRegistry::replace(TerminalList terminals)
{
    auto fresh = std::make_shared<const TerminalList>(std::move(terminals));
    std::lock_guard lock(list_mutex_);
    list_ = std::move(fresh);
}

bool TerminalRegistry::set_enabled(std::size_t index, bool enabled)
{
    std::lock_guard lock(list_mutex_);
    if (index >= list_->size())
        return false;
    auto copy = std::make_shared<TerminalList>(*list_);
    (*copy)[index].enabled = enabled;
    list_ = std::move(copy);
    return true;
}

void TerminalRegistry::set_all_enabled(bool enabled)
{
    std::lock_guard lock(list_mutex_);
    auto copy = std::make_shared<TerminalList>(*list_);
    for (auto& terminal : *copy)
        terminal.enabled = enabled;
    list_ = std::move(copy);
}

std::size_t TerminalRegistry::enabled_count() const
{
    const auto list = snapshot();
    return static_cast<std::size_t>(
        std::count_if(list->begin(), list->end(), [](const TerminalInfo& t) { return t.enabled; }));
}
