/*
 * Implements the walk that clears, compares, copies and writes or reads a record as XML, one
 * property at a time, from its class's published property table. Each walk goes through
 * PublishedProperties in table order, skips properties that are not stored, and switches on the
 * property's treatment. Nested packets are handled by calling the same methods on them. A nested
 * packet that is missing while copying or decoding is made through the installed class factory,
 * and it is attached to the field only after it has been filled. Decoding counts nesting depth per
 * thread and raises the read error once the limit is reached.
 */
#include "foundation/packets/data_packet_ex.h"

#include "foundation/packets/class_factory.h"
#include "foundation/packets/xml_form.h"
#include "foundation/text/sys_utils.h"
#include "platform/errors.h"

#include <typeinfo>

namespace {

const char* const kReadError = "is a read error";

// Nested packets decoded on this thread right now. A class that nests itself
// could otherwise follow a hostile document down until the stack runs out.
thread_local int tDecodeDepth = 0;
// A packet already 256 levels deep raises the read error before it decodes any nested element. The
// count is kept in DecodeProperty.
constexpr int kMaxDecodeDepth = 256;

// The number in text rounded to the nearest integer (halves to even), 0 when
// it is not one; the low 32 bits.
uint32_t TextToOrdinalBits(const std::string& text) {
    // For example, "2.5" gives 2, "3.5" gives 4 and "-1" gives 0xFFFFFFFF. SetOrd keeps only the
    // low bits the field holds, so an int8_t field reads -1 back.
    return static_cast<uint32_t>(static_cast<uint64_t>(TSysUtils::StrToInt64Round(text)));
}

// A null pointer, or a packet that is not a TDataPacketEx, gives nullptr, and the callers skip
// such objects.
const TDataPacketEx* AsEx(const TDataPacket* p) {
    return dynamic_cast<const TDataPacketEx*>(p);
}

TDataPacketEx* AsEx(TDataPacket* p) {
    return dynamic_cast<TDataPacketEx*>(p);
}

// A new object of the property's declared class from the installed factory;
// nullptr when none can be made.
std::unique_ptr<TDataPacket> CreateNested(const TPropInfo& prop) {
    TClassFactory* factory = CurrentClassFactory();
    if (!factory) return nullptr;
    auto obj = factory->CreateInstance(prop.ObjectClassName);
    // An object made under that name but not of the declared type is dropped here, so SetObject is
    // never handed one that it would discard.
    if (obj && !prop.AcceptsObject(obj.get())) obj.reset();
    return obj;
}

// The property of sou that matches prop of this record: prop itself for the
// same class, else the one of the same name and kind.
const TPropInfo* SourceProperty(const TPropInfo& prop, const TDataPacketEx& sou, bool sameClass) {
    if (sameClass) return &prop;
    const TPropInfo* p = sou.PublishedProperties().Find(prop.Name);
    // Find ignores ASCII case, so the exact name check stops "size" from matching "Size". The kind
    // check keeps an integer Size from being read as a float Size.
    return p && p->Name == prop.Name && p->Kind == prop.Kind ? p : nullptr;
}

} // namespace

const TPropertyTable& TDataPacketEx::PropertyTable() {
    // Make starts every class's table from Base::PropertyTable(), so this empty table is where the
    // chain of base classes ends.
    static const TPropertyTable empty;
    return empty;
}

void TDataPacketEx::ClearProperties() {
    for (const TPropInfo& prop : PublishedProperties().Props()) {
        if (!prop.IsStored(*this)) continue;
        switch (prop.Treat()) {
        case TPropTreat::kOrdinal:
            // For example, Size declared with Default(10) becomes 10, and an undeclared ordinal
            // becomes 0.
            prop.SetOrd(*this, prop.HasDefault ? static_cast<uint32_t>(prop.Default) : 0);
            break;
        case TPropTreat::kFloat:
            prop.SetFloat(*this, 0);
            break;
        case TPropTreat::kText:
            prop.SetText(*this, {});
            break;
        case TPropTreat::kObject:
            // A missing nested packet stays null. An existing one runs its own virtual Clear,
            // which clears its properties in turn.
            if (TDataPacketEx* obj = AsEx(prop.GetObject(*this))) obj->Clear();
            break;
        case TPropTreat::kNone:
            break;
        }
    }
}

bool TDataPacketEx::IsEqual(const TDataPacket* Data) const {
    if (Data == this) return true;
    // The dynamic types must match exactly, so an instance of a derived class never equals a base
    // instance, even when the shared values agree.
    if (!Data || typeid(*Data) != typeid(*this)) return false;
    const auto& other = static_cast<const TDataPacketEx&>(*Data);
    // Starting at false means a record with no stored properties compares unequal, even to a copy
    // of itself.
    bool result = false;
    for (const TPropInfo& prop : PublishedProperties().Props()) {
        if (!prop.IsStored(*this)) continue;
        switch (prop.Treat()) {
        case TPropTreat::kOrdinal:
            result = prop.GetOrd(*this) == prop.GetOrd(other);
            break;
        case TPropTreat::kFloat:
            result = prop.GetFloat(*this) == prop.GetFloat(other);
            break;
        case TPropTreat::kText:
            result = prop.GetText(*this) == prop.GetText(other);
            break;
        case TPropTreat::kObject: {
            const TDataPacketEx* mine = AsEx(prop.GetObject(*this));
            const TDataPacketEx* theirs = AsEx(prop.GetObject(other));
            // Two null nested packets also make the records unequal.
            result = mine && theirs && mine->IsEqual(theirs);
            break;
        }
        case TPropTreat::kNone:
            result = false;
            break;
        }
        if (!result) return false;
    }
    return result;
}

void TDataPacketEx::AssignFrom(const TDataPacket* sou) {
    if (!sou || sou == this) return;
    const TDataPacketEx* src = AsEx(sou);
    if (!src) throw EInvalidCast();
    // For the same class, this record's own accessors are used on src. For another class, each
    // property is looked up by name and kind.
    const bool sameClass = typeid(*src) == typeid(*this);
    for (const TPropInfo& prop : PublishedProperties().Props()) {
        if (!prop.IsStored(*this)) continue;
        const TPropInfo* from = SourceProperty(prop, *src, sameClass);
        if (!from) continue;
        switch (prop.Treat()) {
        case TPropTreat::kOrdinal:
            prop.SetOrd(*this, static_cast<uint32_t>(from->GetOrd(*src)));
            break;
        case TPropTreat::kFloat:
            prop.SetFloat(*this, from->GetFloat(*src));
            break;
        case TPropTreat::kText:
            prop.SetText(*this, from->GetText(*src));
            break;
        case TPropTreat::kObject: {
            const TDataPacketEx* theirs = AsEx(from->GetObject(*src));
            // When the source has no nested packet, this record keeps whatever nested packet it
            // already has, unchanged.
            if (!theirs) break;
            std::unique_ptr<TDataPacket> created;
            TDataPacket* mine = prop.GetObject(*this);
            if (!mine) {
                // With no factory or no registered class, created stays null, mineEx below is
                // null, and the property is left unset.
                created = CreateNested(prop);
                mine = created.get();
            }
            TDataPacketEx* mineEx = AsEx(mine);
            if (!mineEx) break;
            mineEx->AssignFrom(theirs);
            // The new object is attached only after its copy succeeded. If AssignFrom throws, the
            // unique_ptr frees it and the field stays null.
            if (created) prop.SetObject(*this, std::move(created));
            break;
        }
        case TPropTreat::kNone:
            break;
        }
    }
}

void TDataPacketEx::Clear() {
    TDataPacket::Clear();
    ClearProperties();
}

void TDataPacketEx::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    for (const TPropInfo& prop : PublishedProperties().Props()) {
        if (!prop.IsStored(*this)) continue;
        switch (prop.Treat()) {
        case TPropTreat::kOrdinal: {
            const int64_t v = prop.GetOrd(*this);
            // For example, with Default(10), a Size of 10 writes nothing, while 12 writes an
            // A1_Size element with text 12. An ordinal with no default is always written, 0
            // included.
            if (!prop.HasDefault || v != prop.Default)
                XmlAddNode(node, prop.ElementName()).text().set(std::to_string(v).c_str());
            break;
        }
        case TPropTreat::kFloat: {
            const double v = prop.GetFloat(*this);
            // Zero floats and empty texts are left out. XMLDecode sets only the properties whose
            // elements are present, so a field that is left out keeps its current value when read
            // back.
            if (v != 0) XmlAddNode(node, prop.ElementName()).text().set(FloatToXmlText(v).c_str());
            break;
        }
        case TPropTreat::kText: {
            const std::string& v = prop.GetText(*this);
            if (!v.empty()) XmlAddNode(node, prop.ElementName()).text().set(v.c_str());
            break;
        }
        case TPropTreat::kObject:
            // A null nested packet writes no element. A present one always writes its element,
            // even when all of its own properties are left out.
            if (const TDataPacketEx* obj = AsEx(prop.GetObject(*this)))
                obj->XMLEnCode(XmlAddNode(node, prop.ElementName()));
            break;
        case TPropTreat::kNone:
            break;
        }
    }
}

void TDataPacketEx::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    const TPropertyTable& table = PublishedProperties();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name = child.name();
        const size_t sep = name.find('_');
        // Only the text after the first underscore is looked up, so "A1_My_Field" searches for
        // "My_Field". The exact comparison below also makes the letter case matter.
        const TPropInfo* prop = table.Find(sep == std::string::npos ? name : name.substr(sep + 1));
        // The kind number in the name must match too: A1_Count never sets a float Count.
        if (!prop || name != prop->ElementName() || !prop->IsStored(*this)) continue;
        // When an element is repeated, the later one overwrites an ordinal, float or text value,
        // and decodes again into the same nested packet.
        DecodeProperty(*prop, child);
    }
}

void TDataPacketEx::DecodeProperty(const TPropInfo& prop, pugi::xml_node element) {
    switch (prop.Treat()) {
    case TPropTreat::kOrdinal:
        prop.SetOrd(*this, TextToOrdinalBits(XmlNodeText(element)));
        break;
    case TPropTreat::kFloat:
        prop.SetFloat(*this, TSysUtils::StrToFloatSafe(XmlNodeText(element)));
        break;
    case TPropTreat::kText:
        prop.SetText(*this, XmlNodeText(element));
        break;
    case TPropTreat::kObject: {
        // The check comes before any object is made, so reaching the limit creates nothing.
        if (tDecodeDepth >= kMaxDecodeDepth) throw Exception(kReadError);
        std::unique_ptr<TDataPacket> created;
        TDataPacket* obj = prop.GetObject(*this);
        if (!obj) {
            created = CreateNested(prop);
            obj = created.get();
        }
        // The error is raised when there is no factory, no class registered under that name, or an
        // object that is not of the declared type.
        if (!obj) throw Exception(kReadError);
        // A nested object that is not a TDataPacketEx is skipped, and any object made for it is
        // freed.
        if (TDataPacketEx* ex = AsEx(obj)) {
            ++tDecodeDepth;
            // The catch puts the counter back before rethrowing. Without it, a failed decode would
            // leave this thread's depth raised for every later decode.
            try {
                ex->XMLDecode(element);
            } catch (...) {
                --tDecodeDepth;
                throw;
            }
            --tDecodeDepth;
            if (created) prop.SetObject(*this, std::move(created));
        }
        break;
    }
    case TPropTreat::kNone:
        break;
    }
}
