#pragma once
// A light's exclusion list: the nodes the light treats specially, and what the list means.
// With NT_INCLUDE set the list names the only nodes the light affects; without it, the
// nodes it does not affect. NT_AFFECT_ILLUM and NT_AFFECT_SHADOWCAST say whether the list
// acts on illumination, on shadow casting, or both. Nodes are observed, not owned; the
// scene removes a node from every list when it deletes the node.

#include <vector>

#include "host/core/ClassID.h"
#include "host/core/HostTypes.h"

class INode;

constexpr ULONG NT_INCLUDE = 1;
constexpr ULONG NT_AFFECT_ILLUM = 2;
constexpr ULONG NT_AFFECT_SHADOWCAST = 4;

class ExclList {
public:
    int Count() const { return int(nodes_.size()); }
    INode* operator[](int i) const { return nodes_[size_t(i)]; }
    // The index of node in the list, or -1.
    int FindNode(const INode* node) const;
    // Adds node unless it is already listed; answers its index.
    int AddNode(INode* node);
    void RemoveNode(int i);
    // Removes node if listed; answers whether it was.
    bool RemoveNode(const INode* node);
    void RemoveAllNodes() { nodes_.clear(); }

    ULONG Flags() const { return flags_; }
    void SetFlags(ULONG f) { flags_ = f; }
    void SetFlag(ULONG f, BOOL on = TRUE) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
    BOOL TestFlag(ULONG f) const { return (flags_ & f) != 0; }

private:
    std::vector<INode*> nodes_;
    ULONG flags_ = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;
};
