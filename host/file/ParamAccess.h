#pragma once
// Access to an object's parameters by name, as users and scene files address them.
//
// An object's parameters live in the parameter blocks it references (those whose owner is
// the object). A parameter is addressed by its name ("gi_on"), by its block's internal name
// and its name joined by a dot ("GI.gi_on"), or by its decimal id ("15"). Names need not be
// unique: a name that more than one parameter carries is refused with the choices, each
// given in a form that names exactly one parameter. Ids are unique per block; an id that
// several blocks use is ambiguous in the same way. Host's thread only.

#include <string>
#include <vector>

#include "host/core/ParamBlock2.h"

// One parameter of one block.
struct ParamRef {
    IParamBlock2* block = nullptr;
    const ParamDef* def = nullptr;
    explicit operator bool() const { return block && def; }
};

// The parameter blocks `obj` references and owns, in reference order.
std::vector<IParamBlock2*> ObjectParamBlocks(ReferenceMaker* obj);

// Every parameter of those blocks, block by block in declaration order.
std::vector<ParamRef> ObjectParams(ReferenceMaker* obj);

// The parameter `key` names among `obj`'s parameters (see the header comment). On failure
// the answer is empty and `error` says why (unknown, or ambiguous with the choices).
ParamRef FindParam(ReferenceMaker* obj, const std::string& key, std::string& error);

// A form of the key that names exactly this parameter of `obj`: the name when no other
// parameter carries it, else the block-qualified name when that is unique, else the id.
std::string UniqueParamKey(ReferenceMaker* obj, const ParamRef& p);

// The key under which a block lists this parameter in a scene file: its name when no other
// parameter of the block carries it, else its id.
std::string BlockParamKey(const ParamRef& p);
// The parameter of `block` a scene-file key names (a name or an id); empty when none.
ParamRef FindBlockParam(IParamBlock2* block, const std::string& key);

// The type as users read it: "int", "bool", "float", "angle", "percent", "colour",
// "point", "string", "filename", "map", "material", "node".
const char* ParamTypeName(ParamType2 type);

// Sets the parameter at t from text: ints as decimal integers, bools as 0/1, true/false,
// on/off, yes/no; floats as numbers; colours and points as three numbers separated by
// commas; strings and file names as they are. Maps, materials and nodes cannot be set from
// text. False, with the reason in `error`, when the text does not fit or the block refuses.
bool SetParamFromText(const ParamRef& p, TimeValue t, const std::string& text, std::string& error);

// The default and the range of a parameter as text ("" when it has no range).
std::string ParamDefaultText(const ParamDef& d);
std::string ParamRangeText(const ParamDef& d);
