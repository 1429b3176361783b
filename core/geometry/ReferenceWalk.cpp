/*
 * Walks the graph with an explicit stack, marking objects when popped, and sends both render
 * notifications through that walk.
 */
#include "core/geometry/ReferenceWalk.h"

#include "host/core/Animatable.h"

void ReferenceWalk::walk(ReferenceMaker* root, const std::function<void(ReferenceMaker&)>& visit) {
    if (!root)
        return;
    // The stack is shared by the whole pass, so a visit must not call walk on the same pass: that
    // would drop the pending objects.
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
        ReferenceMaker* object = stack_.back();
        stack_.pop_back();
        // An object may be stacked twice before its first pop: with root -> A, B and B -> A, A is
        // visited under B and the older entry is skipped here.
        if (!visited_.insert(object).second)
            continue;
        visit(*object);
        // Pushed first to last, so the last reference is popped (and walked) first.
        const int refs = object->NumRefs();
        for (int i = 0; i < refs; i++) {
            ReferenceMaker* ref = object->GetReference(i);
            if (ref && !visited_.count(ref))
                stack_.push_back(ref);
        }
    }
}

void sendRenderBegin(ReferenceWalk& pass, ReferenceMaker* root, TimeValue t) {
    pass.walk(root, [t](ReferenceMaker& object) { object.RenderBegin(t, 0); });
}

// Needs a fresh or cleared pass: objects RenderBegin already marked in it would be skipped.
void sendRenderEnd(ReferenceWalk& pass, ReferenceMaker* root, TimeValue t) {
    pass.walk(root, [t](ReferenceMaker& object) { object.RenderEnd(t); });
}
