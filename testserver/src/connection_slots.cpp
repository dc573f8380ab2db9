#include "connection_slots.h"

#include <sys/socket.h>

namespace testserver {

ConnectionSlots::ConnectionSlots(SlotLimits limits) : limits_(limits) {}

ConnectionSlots::Admitted ConnectionSlots::admit(const std::string& address, int fd) {
    const std::lock_guard lock(mutex_);
    if (stations_ >= limits_.stations) return {Admission::StationsFull, nullptr};
    // Its own address's oldest gives way when the address has its share, so
    // one machine opening connections without end only ever closes its own;
    // else the oldest of all, when all are taken.
    const auto fromAddress = pendingByAddress_.find(address);
    if (fromAddress != pendingByAddress_.end() && fromAddress->second >= limits_.pendingPerAddress) {
        for (Slot* slot : pending_) {
            if (slot->address == address) {
                evict(*slot);
                break;
            }
        }
    } else if (static_cast<int>(pending_.size()) >= limits_.pending) {
        evict(*pending_.front());
    }
    auto slot = std::make_shared<Slot>();
    slot->address = address;
    slot->fd = fd;
    slot->place = pending_.insert(pending_.end(), slot.get());
    ++pendingByAddress_[address];
    return {Admission::Admitted, std::move(slot)};
}

void ConnectionSlots::evict(Slot& slot) {
    slot.evicted = true;
    // Wakes its thread, which then closes it; the socket stays open until
    // that thread has left its slot, so the descriptor cannot be reused
    // meanwhile.
    ::shutdown(slot.fd, SHUT_RDWR);
    removePending(slot);
}

void ConnectionSlots::removePending(Slot& slot) {
    pending_.erase(slot.place);
    slot.place = pending_.end();
    const auto count = pendingByAddress_.find(slot.address);
    if (count != pendingByAddress_.end() && --count->second <= 0) pendingByAddress_.erase(count);
}

bool ConnectionSlots::claimStation(Slot& slot) {
    const std::lock_guard lock(mutex_);
    if (slot.station) return true;
    if (slot.evicted || stations_ >= limits_.stations) return false;
    removePending(slot);
    slot.station = true;
    ++stations_;
    return true;
}

void ConnectionSlots::releaseStation(Slot& slot) {
    const std::lock_guard lock(mutex_);
    if (!slot.station) return;
    slot.station = false;
    --stations_;
    // Back among those not logged in, even beyond their share: it held a
    // station slot a moment ago, so the total stays within both limits.
    slot.place = pending_.insert(pending_.end(), &slot);
    ++pendingByAddress_[slot.address];
}

void ConnectionSlots::leave(Slot& slot) {
    const std::lock_guard lock(mutex_);
    if (slot.left) return;
    slot.left = true;
    if (slot.station) {
        slot.station = false;
        --stations_;
    } else if (!slot.evicted) {
        removePending(slot);
    }
}

bool ConnectionSlots::evicted(const Slot& slot) {
    const std::lock_guard lock(mutex_);
    return slot.evicted;
}

int ConnectionSlots::stationsInUse() {
    const std::lock_guard lock(mutex_);
    return stations_;
}

int ConnectionSlots::pendingInUse() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(pending_.size());
}

}  // namespace testserver
