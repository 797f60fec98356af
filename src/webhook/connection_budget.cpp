#include "webhook/connection_budget.hpp"

#include <algorithm>

AddressQuota::AddressQuota(std::size_t total, std::size_t per_address,
                           std::size_t reserved_for_exempt)
    : total_(total)
    , per_address_(per_address)
    , reserved_(std::min(reserved_for_exempt, total / 2))
{
}

AddressQuota::Room AddressQuota::room_for(const std::string& address, bool exempt) const
{
    if (!exempt && per_address_ > 0) {
        const auto own = by_address_.find(address);
        if (own != by_address_.end() && own->second >= per_address_)
            return Room::OverShare;
    }
    return taken_ >= (exempt ? total_ : total_ - reserved_) ? Room::Full : Room::Free;
}

void AddressQuota::take(const std::string& address, bool exempt)
{
    ++taken_;
    if (!exempt)
        ++by_address_[address];
}

void AddressQuota::give_back(const std::string& address, bool exempt)
{
    --taken_;
    if (!exempt)
        if (const auto own = by_address_.find(address);
            own != by_address_.end() && --own->second == 0)
            by_address_.erase(own);
}

ConnectionBudget::ConnectionBudget(const HttpServerLimits& limits, std::size_t capacity,
                                   std::size_t max_refusing)
    : share_exempt_(limits.share_exempt)
    , max_refusing_(max_refusing)
    , eviction_age_(limits.handshake_eviction_age)
    , connection_places_(capacity, limits.connections_per_address, limits.reserved_for_exempt)
    , handshake_places_(std::max<std::size_t>(1, limits.max_handshakes),
                        limits.handshakes_per_address, limits.reserved_for_exempt)
{
}

bool ConnectionBudget::is_exempt(const std::string& address) const
{
    return std::find(share_exempt_.begin(), share_exempt_.end(), address) != share_exempt_.end();
}

ConnectionBudget::Verdict ConnectionBudget::admit(const std::string& address, bool exempt)
{
    const auto room = connection_places_.room_for(address, exempt);
    if (room == AddressQuota::Room::Free) {
        connection_places_.take(address, exempt);
        return Verdict::Admitted;
    }
    // The flood is past what replies can be spent on.
    if (refusing_ >= max_refusing_)
        return Verdict::Dropped;
    ++refusing_;
    return room == AddressQuota::Room::OverShare ? Verdict::OverShare : Verdict::Busy;
}

void ConnectionBudget::release(const std::string& address, bool exempt, bool refused)
{
    if (refused)
        --refusing_;
    else
        connection_places_.give_back(address, exempt);
}

std::size_t ConnectionBudget::connections() const { return connection_places_.taken() + refusing_; }

std::optional<ConnectionBudget::HandshakeId>
ConnectionBudget::enter_handshake(const std::string& address, bool exempt, HandshakeOwner owner,
                                  std::chrono::steady_clock::time_point now,
                                  const CloseForRoom& close)
{
    // A real handshake takes milliseconds: the oldest stalled one of an ordinary address gives
    // its place up, so that callers who hold handshakes open lock out neither others nor a
    // caller sharing their address.
    auto room = handshake_places_.room_for(address, exempt);
    if (room == AddressQuota::Room::OverShare) {
        if (!make_room(&address, now, close))
            return std::nullopt;
        room = handshake_places_.room_for(address, exempt);
    }
    if (room == AddressQuota::Room::Full && !make_room(nullptr, now, close))
        return std::nullopt;
    handshake_places_.take(address, exempt);
    const auto id = next_id_++;
    handshakes_.emplace(id, Handshake{address, exempt, owner, now});
    return id;
}

void ConnectionBudget::leave_handshake(HandshakeId id)
{
    if (const auto handshake = handshakes_.find(id); handshake != handshakes_.end())
        free_place(handshake);
}

bool ConnectionBudget::make_room(const std::string* of_address,
                                 std::chrono::steady_clock::time_point now,
                                 const CloseForRoom& close)
{
    for (auto it = handshakes_.begin();
         it != handshakes_.end() && now - it->second.since >= eviction_age_; ++it) {
        const auto& handshake = it->second;
        if (handshake.exempt || (of_address && handshake.address != *of_address))
            continue;
        if (!close(handshake.owner))
            continue;
        free_place(it);
        return true;
    }
    return false;
}

void ConnectionBudget::free_place(Handshakes::iterator handshake)
{
    handshake_places_.give_back(handshake->second.address, handshake->second.exempt);
    handshakes_.erase(handshake);
}
