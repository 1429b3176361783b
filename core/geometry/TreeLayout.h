#pragma once
// Depth-first re-layout of a built kd-tree's nodes and leaf entries. Builder threads take nodes
// and leaf entries from shared pools in the order they happen to run, so the nodes of one path
// lie scattered over many cache lines and pages. Once the build is done the nodes are laid out
// again in depth-first order (a node, then its lower subtree, then its upper one) and the leaf
// entries in the order of their leaves, in the pools' own blocks: a traversal then walks
// memory mostly forwards, and the layout no longer depends on the number of builder threads.
// Nothing else of the tree changes.
//
// A build-time step, run on one thread while nothing traverses the tree. Traits tells the
// node type's fields:
//   static bool isLeaf(const Node&);
//   static int leafCount(const Node&);              // entries of a leaf
//   static const Entry* leafEntries(const Node&);
//   static void setLeafEntries(Node&, const Entry*);
//   static const Node* child(const Node&, int side); // 0 below, 1 above; null for none
//   static void setChild(Node&, int side, const Node*);

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/BlockPool.h"

namespace treelayout {

template <class Traits, class Node, class Entry>
const Node* relayout(const Node* root, BlockPool<Node>& nodes, BlockPool<Entry>& entries)
{
    if (!root)
        return nullptr;
    // Copies in depth-first order, with the children as indices into the copies.
    constexpr std::int32_t kNone = -1;
    struct Copy {
        Node node;
        std::int32_t child[2] = {kNone, kNone};
        std::size_t firstEntry = 0;
    };
    std::vector<Copy> copies;
    copies.reserve(static_cast<std::size_t>(nodes.count()));
    std::vector<Entry> leafEntries;
    leafEntries.reserve(static_cast<std::size_t>(entries.count()));
    struct Pending {
        const Node* node;
        std::int32_t parent;
        int side;
    };
    std::vector<Pending> stack{{root, kNone, 0}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const std::int32_t index = static_cast<std::int32_t>(copies.size());
        copies.push_back({*p.node, {kNone, kNone}, leafEntries.size()});
        if (p.parent != kNone)
            copies[static_cast<std::size_t>(p.parent)].child[p.side] = index;
        if (Traits::isLeaf(*p.node)) {
            const Entry* e = Traits::leafEntries(*p.node);
            leafEntries.insert(leafEntries.end(), e, e + Traits::leafCount(*p.node));
            continue;
        }
        // The upper side is pushed first so that the lower one follows its parent.
        for (int side = 1; side >= 0; side--)
            if (const Node* c = Traits::child(*p.node, side))
                stack.push_back({c, index, side});
    }

    nodes.reset();
    entries.reset();
    std::vector<Node*> placed(copies.size());
    for (Node*& n : placed)
        n = nodes.newElement();
    for (std::size_t i = 0; i < copies.size(); i++) {
        Copy& c = copies[i];
        Node& n = *placed[i];
        n = c.node;
        if (Traits::isLeaf(n)) {
            const std::int32_t count = Traits::leafCount(n);
            Entry* e = entries.newElements(count);
            for (std::int32_t k = 0; k < count; k++)
                e[k] = leafEntries[c.firstEntry + static_cast<std::size_t>(k)];
            Traits::setLeafEntries(n, e);
            continue;
        }
        for (int side = 0; side < 2; side++)
            Traits::setChild(n, side,
                             c.child[side] == kNone
                                 ? nullptr
                                 : placed[static_cast<std::size_t>(c.child[side])]);
    }
    return placed[0];
}

} // namespace treelayout
