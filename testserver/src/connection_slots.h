// Who may hold a connection. Logged-in stations have slots of their own;
// connections that have not logged in yet share a separate pool, a few per
// address: a newcomer makes the oldest of its own address give way when its
// address has its share, else the oldest of all when the pool is full.
// So scanners, office PCs and scripts that connect and never log in cannot
// take the slots stations need, and a station, which logs in as soon as it
// is connected, always gets through.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testserver {

struct SlotLimits {
    int stations;           // logged in at once
    int pending;            // not logged in yet, from all addresses
    int pendingPerAddress;  // not logged in yet, from one address
};

class ConnectionSlots {
public:
    struct Slot;  // one connection's place; the connection keeps it until it closes

    enum class Admission {
        Admitted,
        StationsFull,  // every station slot is taken: no login could succeed
    };
    struct Admitted {
        Admission admission;
        std::shared_ptr<Slot> slot;  // set when admitted
    };

    explicit ConnectionSlots(SlotLimits limits);

    // A new connection from address; fd is its socket, shut down (never
    // closed) here when it must later give way to a newer one.
    Admitted admit(const std::string& address, int fd);
    // Before a login is handled: false when every station slot is taken.
    // A slot that already has one keeps it.
    bool claimStation(Slot& slot);
    // After a login that did not succeed (or logged the station out): the
    // connection is one that has not logged in again.
    void releaseStation(Slot& slot);
    // The connection closes (before its socket is closed).
    void leave(Slot& slot);
    // Whether the slot was shut down to make room for a newer connection.
    bool evicted(const Slot& slot);

    int stationsInUse();
    int pendingInUse();

private:
    void removePending(Slot& slot);
    void evict(Slot& slot);

    SlotLimits limits_;
    std::mutex mutex_;
    int stations_ = 0;
    std::list<Slot*> pending_;  // oldest first
    std::map<std::string, int> pendingByAddress_;
};

struct ConnectionSlots::Slot {
    std::string address;
    int fd = -1;
    bool station = false;
    bool evicted = false;
    bool left = false;
    std::list<Slot*>::iterator place;  // in pending_, when not a station
};

// Holds a slot for the life of one connection; leaves it when destroyed.
class SlotHold {
public:
    SlotHold(ConnectionSlots& slots, std::shared_ptr<ConnectionSlots::Slot> slot)
        : slots_(slots), slot_(std::move(slot)) {}
    ~SlotHold() { slots_.leave(*slot_); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

    bool claimStation() { return slots_.claimStation(*slot_); }
    void releaseStation() { slots_.releaseStation(*slot_); }
    bool evicted() const { return slots_.evicted(*slot_); }

private:
    ConnectionSlots& slots_;
    std::shared_ptr<ConnectionSlots::Slot> slot_;
};

}  // namespace testserver
