#include "host/scene/Scene.h"

#include <algorithm>

#include "host/scene/Light.h"

Scene::Scene() : root_(new INode("Scene Root")) { root_->isRoot_ = true; }

Scene::~Scene() = default;

INode* Scene::CreateNode(Object* obj, const std::string& name, INode* parent) {
    if (parent && !parent->IsAncestorOrSelf(root_.get()))
        return nullptr;  // not a node of this scene
    std::unique_ptr<INode, INodeDeleter> node(new INode(name));
    node->SetObjectRef(obj);
    INode* n = node.get();
    if (!(parent ? parent : root_.get())->AttachChild(n))
        return nullptr;
    node.release();  // owned by its parent now
    return n;
}

bool Scene::DeleteNode(INode* node) {
    if (!node || node == root_.get() || !node->IsAncestorOrSelf(root_.get()))
        return false;
    // Nothing may keep observing the node: targets, light exclusion lists and selection sets
    // let go.
    for (NamedSelectionSet& set : selSets_)
        set.nodes.erase(std::remove(set.nodes.begin(), set.nodes.end(), node), set.nodes.end());
    EnumNodes([node](INode* n) {
        if (n->GetTarget() == node)
            n->SetTarget(nullptr);
        Object* base = n->GetBaseObject();
        if (base && base->SuperClassID() == LIGHT_CLASS_ID)
            static_cast<LightObject*>(base)->GetExclusionList().RemoveNode(node);
    });
    // Children move to the node's parent; one whose placement would then depend on itself
    // (the parent looks at it) goes to the root instead.
    INode* parent = node->GetParentNode();
    while (node->NumberOfChildren() > 0) {
        INode* child = node->GetChildNode(0);
        if (!parent->AttachChild(child))
            root_->AttachChild(child);
    }
    parent->DetachChild(node);  // the returned owner deletes it
    return true;
}

void Scene::EnumNodes(const std::function<void(INode*)>& fn) const {
    for (INode* n : AllNodes())
        fn(n);
}

std::vector<INode*> Scene::AllNodes() const {
    std::vector<INode*> out;
    std::vector<INode*> stack;
    for (int i = root_->NumberOfChildren() - 1; i >= 0; i--)
        stack.push_back(root_->GetChildNode(i));
    while (!stack.empty()) {
        INode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (int i = n->NumberOfChildren() - 1; i >= 0; i--)
            stack.push_back(n->GetChildNode(i));
    }
    return out;
}

INode* Scene::FindNode(const std::string& name) const {
    for (INode* n : AllNodes())
        if (n->Name() == name)
            return n;
    return nullptr;
}

void Scene::AddNamedSelSet(const std::string& name, const std::vector<INode*>& nodes) {
    NamedSelectionSet set{name, {}};
    for (INode* n : nodes)
        if (n && n != root_.get() && n->IsAncestorOrSelf(root_.get()) &&
            std::find(set.nodes.begin(), set.nodes.end(), n) == set.nodes.end())
            set.nodes.push_back(n);
    selSets_.push_back(std::move(set));
}
