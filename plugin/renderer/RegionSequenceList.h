#pragma once
// RegionSequenceList: the renderer's bucket orders, one RegionSequence per order. The renderer
// builds it with the four standard orders when it is made and keeps it for its life; the
// region dispatch looks the chosen order up by its type number. Used on the host's thread.

#include <memory>
#include <vector>

#include "plugin/renderer/RegionSequence.h"

class RegionSequenceList {
public:
    RegionSequenceList() = default;
    RegionSequenceList(const RegionSequenceList&) = delete;
    RegionSequenceList& operator=(const RegionSequenceList&) = delete;
    ~RegionSequenceList() { clear(); }

    // A list of the four orders in the order of their type numbers.
    static std::unique_ptr<RegionSequenceList> withStandardOrders();

    void append(std::unique_ptr<RegionSequence> sequence);
    // The last sequence of the given type, or null when there is none.
    RegionSequence* find(int type) const;
    // Deletes the sequences, the last first.
    void clear();
    int count() const { return static_cast<int>(sequences_.size()); }
    RegionSequence* at(int i) const { return sequences_[static_cast<std::size_t>(i)].get(); }

private:
    std::vector<std::unique_ptr<RegionSequence>> sequences_;
};
