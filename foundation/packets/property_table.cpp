/*
 * Maps each property kind to the way the walk treats it, builds a property's XML element name from
 * its kind and name, and keeps each class's ordered list of properties. Append checks the name
 * before adding it, so no table holds a name that is not an identifier or two names that differ
 * only in ASCII case.
 */
#include "foundation/packets/property_table.h"

#include "platform/ascii.h"
#include "platform/errors.h"

namespace {

// Names become part of element names, so they are plain identifiers.
bool IsIdentifier(const std::string& name) {
    // An empty name or one that starts with a digit fails, so "2D" is refused while "_x" passes.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

} // namespace

TPropTreat TreatOf(TTypeKind kind) {
    switch (kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
        return TPropTreat::kOrdinal;
    case TTypeKind::tkFloat:
        return TPropTreat::kFloat;
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
        return TPropTreat::kText;
    case TTypeKind::tkClass:
        return TPropTreat::kObject;
    case TTypeKind::tkWChar:
    case TTypeKind::tkInt64:
    case TTypeKind::tkUString:
        // These kinds can be declared (wide characters, 64-bit integers, tkUString text), but the
        // walk leaves them out.
        return TPropTreat::kNone;
    }
    // A value outside the listed kinds is reached only through a cast and is treated as kNone.
    return TPropTreat::kNone;
}

void SetPropertyTextKind(TPropInfo& info, TTypeKind kind) {
    // Only the four text kinds are allowed, so a text field can never be given an ordinal or
    // object kind.
    if (kind != TTypeKind::tkString && kind != TTypeKind::tkLString && kind != TTypeKind::tkWString &&
        kind != TTypeKind::tkUString)
        throw Exception("text property " + info.Name + " given kind " + std::to_string(static_cast<int>(kind)));
    info.Kind = kind;
}

std::string TPropInfo::ElementName() const {
    // For example, tkWString (11) with Name "Name" gives "A11_Name".
    return "A" + std::to_string(static_cast<int>(Kind)) + "_" + Name;
}

const TPropInfo* TPropertyTable::Find(const std::string& name) const {
    for (const TPropInfo& p : FProps)
        if (AsciiSameText(p.Name, name)) return &p;
    return nullptr;
}

TPropInfo& TPropertyTable::Append(TPropInfo info, const char* className) {
    if (!IsIdentifier(info.Name))
        throw Exception(std::string(className) + ": property name \"" + info.Name + "\" is not an identifier");
    // Find ignores case, so "size" counts as a repeat of "Size", including a name that comes from
    // a base class.
    if (Find(info.Name))
        throw Exception(std::string(className) + ": property " + info.Name + " is published twice");
    FProps.push_back(std::move(info));
    // TPropertyOptions keeps the index rather than this reference, because a later Append may
    // reallocate the vector.
    return FProps.back();
}
