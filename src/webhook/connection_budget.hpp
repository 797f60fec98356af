#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "webhook/http_types.hpp"

// Places of one kind (open connections, or TLS handshakes under way) shared by peer
// addresses: a total with room kept for the share-exempt addresses (at most half of it),
// and a share per ordinary address. Exempt addresses have no share and are not counted
// per address.
class AddressQuota
{
public:
    enum class Room
    {
        Free,
        OverShare, // the address holds its whole share
        Full       // the total, for this address, is taken
    };

    // per_address 0: no share.
    AddressQuota(std::size_t total, std::size_t per_address, std::size_t reserved_for_exempt);

    Room room_for(const std::string& address, bool exempt) const;
    void take(const std::string& address, bool exempt);
    void give_back(const std::string& address, bool exempt);
    std::size_t taken() const { return taken_; }

private:
    const std::size_t total_;
    const std::size_t per_address_;
    const std::size_t reserved_;
    std::size_t taken_ = 0;
    std::unordered_map<std::string, std::size_t> by_address_; // entries above zero only
};

// Who may have a connection of the HTTP server and who a TLS handshake, and which stalled
// handshake is closed to make room for a newcomer. It holds the counts and decides; the
// server opens and closes the sockets. Not synchronised: the server calls it under the lock
// that guards its connections (is_exempt, which reads only what construction set, from any
// thread).
class ConnectionBudget
{
public:
    // Connections being refused at once, each lingering to deliver its 503, beyond which a
    // newcomer is dropped without a reply rather than holding a descriptor.
    static constexpr std::size_t MAX_REFUSING = 1024;

    // `capacity`: the connection total, as the descriptor limit leaves it.
    ConnectionBudget(const HttpServerLimits& limits, std::size_t capacity,
                     std::size_t max_refusing = MAX_REFUSING);

    bool is_exempt(const std::string& address) const;

    enum class Verdict
    {
        Admitted,  // counted among the open connections
        OverShare, // refused for the address's share, counted among the refusing
        Busy,      // refused for the total, counted among the refusing
        Dropped    // refused without a reply, counted nowhere
    };
    Verdict admit(const std::string& address, bool exempt);
    // Once for every connection that was not dropped, as it ends.
    void release(const std::string& address, bool exempt, bool refused);
    std::size_t connections() const; // open and refusing

    using HandshakeOwner = const void*;
    using HandshakeId = std::uint64_t;
    // Asked to close a handshake for room; false when its owner is going already.
    using CloseForRoom = std::function<bool(HandshakeOwner)>;

    // A place for `owner`'s handshake, or nothing. At a full share or total, the oldest
    // handshake (of that address, or of any ordinary address) that has gone on for the
    // eviction age gives its place up through `close`; the exempt addresses' never do.
    std::optional<HandshakeId> enter_handshake(const std::string& address, bool exempt,
                                               HandshakeOwner owner,
                                               std::chrono::steady_clock::time_point now,
                                               const CloseForRoom& close);
    // Nothing happens for a handshake closed for room already.
    void leave_handshake(HandshakeId id);
    std::size_t handshakes() const { return handshake_places_.taken(); }

private:
    struct Handshake
    {
        std::string address;
        bool exempt;
        HandshakeOwner owner;
        std::chrono::steady_clock::time_point since;
    };
    using Handshakes = std::map<HandshakeId, Handshake>; // ids rise: oldest first

    // Closes the oldest handshake past the eviction age of `of_address`, or of any ordinary
    // address when that is null.
    bool make_room(const std::string* of_address, std::chrono::steady_clock::time_point now,
                   const CloseForRoom& close);
    void free_place(Handshakes::iterator handshake);

    const std::vector<std::string> share_exempt_;
    const std::size_t max_refusing_;
    const std::chrono::milliseconds eviction_age_;
    AddressQuota connection_places_;
    std::size_t refusing_ = 0;
    AddressQuota handshake_places_;
    Handshakes handshakes_;
    HandshakeId next_id_ = 1;
};
