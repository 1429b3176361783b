#pragma once
// The class descriptor of a material or map class that the host itself provides: public,
// created with its default constructor.

#include "host/core/ClassDesc.h"

template <class T> class BuiltinClassDesc : public ClassDesc2 {
public:
    BuiltinClassDesc(const char* name, SClass_ID superClass, Class_ID id, const char* category)
        : name_(name), superClass_(superClass), id_(id), category_(category) {}

    int IsPublic() override { return 1; }
    void* Create(BOOL loading) override { (void)loading; return new T(); }
    const char* ClassName() override { return name_; }
    SClass_ID SuperClassID() override { return superClass_; }
    Class_ID ClassID() override { return id_; }
    const char* Category() override { return category_; }

private:
    const char* name_;
    SClass_ID superClass_;
    Class_ID id_;
    const char* category_;
};
