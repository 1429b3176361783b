/*
 * Keeps a light's node list free of null and duplicate entries by linear search, in insertion
 * order.
 */
#include "host/scene/ExclList.h"

#include <algorithm>

int ExclList::FindNode(const INode* node) const {
    auto it = std::find(nodes_.begin(), nodes_.end(), node);
    return it == nodes_.end() ? -1 : int(it - nodes_.begin());
}

int ExclList::AddNode(INode* node) {
    if (!node)
        return -1;
    int at = FindNode(node);
    if (at >= 0)
        return at;
    nodes_.push_back(node);
    return Count() - 1;
}

void ExclList::RemoveNode(int i) {
    if (i >= 0 && i < Count())
        nodes_.erase(nodes_.begin() + i);
}

bool ExclList::RemoveNode(const INode* node) {
    int at = FindNode(node);
    // An unlisted node gives -1, which the index overload's range check ignores.
    RemoveNode(at);
    return at >= 0;
}
