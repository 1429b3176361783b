/*
 * Owns the bucket orders and lends them out by type number; a pointer from find lasts until the
 * list is cleared or destroyed.
 */
#include "plugin/renderer/RegionSequenceList.h"

std::unique_ptr<RegionSequenceList> RegionSequenceList::withStandardOrders() {
    auto list = std::make_unique<RegionSequenceList>();
    list->append(std::make_unique<TopBottomSequence>());
    list->append(std::make_unique<LeftRightSequence>());
    list->append(std::make_unique<CheckerSequence>());
    list->append(std::make_unique<SpiralSequence>());
    return list;
}

// Null is dropped here because find dereferences each entry unchecked.
void RegionSequenceList::append(std::unique_ptr<RegionSequence> sequence) {
    if (sequence)
        sequences_.push_back(std::move(sequence));
}

// Searching backwards lets a later append override an earlier order of the same type.
RegionSequence* RegionSequenceList::find(int type) const {
    for (auto it = sequences_.rbegin(); it != sequences_.rend(); ++it)
        if ((*it)->getType() == type)
            return it->get();
    return nullptr;
}

void RegionSequenceList::clear() {
    while (!sequences_.empty())
        sequences_.pop_back();
}
