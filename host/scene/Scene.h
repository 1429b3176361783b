#pragma once
// The host's scene: the root node and the tree of nodes below it. The scene owns the tree
// (each node owns its children); the host interface's root node is this scene's root.
// Deleting a node hands its children to its parent and removes every observation of it
// that the scene knows about: target links and light exclusion lists. Host's thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/scene/INode.h"

// Named selection sets: named lists of the scene's nodes, in the order they were made.
struct NamedSelectionSet {
    std::string name;
    std::vector<INode*> nodes;
};

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    INode* GetRootNode() const { return root_.get(); }
    // A new node for obj (may be nullptr) under parent (the root when nullptr); nullptr,
    // with obj left to the caller, when parent is not a node of this scene.
    INode* CreateNode(Object* obj, const std::string& name, INode* parent = nullptr);
    // Deletes node; its children move to its parent. The root cannot be deleted.
    bool DeleteNode(INode* node);
    // The first node of that name in depth-first order, or nullptr.
    INode* FindNode(const std::string& name) const;
    // Every node below the root, parents before children, children in order.
    std::vector<INode*> AllNodes() const;
    void EnumNodes(const std::function<void(INode*)>& fn) const;
    int NumNodes() const { return int(AllNodes().size()); }

    // Named selection sets; a deleted node leaves every set. Nodes that are not of this
    // scene are left out of a new set.
    const std::vector<NamedSelectionSet>& NamedSelSets() const { return selSets_; }
    void AddNamedSelSet(const std::string& name, const std::vector<INode*>& nodes);
    void ClearNamedSelSets() { selSets_.clear(); }

private:
    std::unique_ptr<INode, INodeDeleter> root_;
    std::vector<NamedSelectionSet> selSets_;
};
