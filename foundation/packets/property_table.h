// The published properties of a property-driven record class: one table per
// class listing each property's name, kind, declared default, stored specifier
// and typed access to its field, in declaration order with the properties of
// base classes first. TDataPacketEx walks this table to write, read, clear,
// copy and compare a record.
//
// A record class declares its table in one static function, one line per
// property; the kind follows from the field's C++ type:
//
//     static void DeclareProperties(TPropertyDeclarer<TFontRec>& p) {
//         p.Add("Size", &TFontRec::FSize).Default(10);   // integer, default 10
//         p.Add("Name", &TFontRec::FName);               // wide text
//         p.Add("Styles", &TFontRec::FStyles);           // set
//         p.Add("Cache", &TFontRec::FCache).Stored(false);
//     }
//
// A field type without a property kind does not compile; a bad or repeated
// name raises Exception when the table is first used.
#pragma once

#include "foundation/packets/data_packet.h"
#include "foundation/packets/ordinal_set.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class TDataPacketEx;

// Property kinds. Their numbers are part of the XML element names.
enum class TTypeKind : int32_t {
    tkInteger = 1,     // 8- to 32-bit integers
    tkChar = 2,        // char
    tkEnumeration = 3, // enumerations with a fixed underlying type, bool
    tkFloat = 4,       // float, double (TDateTime)
    tkString = 5,      // short text (std::string declared .Kind(TTypeKind::tkString))
    tkSet = 6,         // TSetOf<E>
    tkClass = 7,       // std::unique_ptr<packet class>: a nested packet owned by the record
    tkWChar = 9,       // char16_t, wchar_t
    tkLString = 10,    // byte text (std::string declared .Kind(TTypeKind::tkLString))
    tkWString = 11,    // wide text: std::string unless declared otherwise
    tkInt64 = 16,      // 64-bit integers
    tkUString = 18,    // Unicode text kept out of the walk (std::string declared .Kind(TTypeKind::tkUString))
};

// How the property walk treats a kind; kNone kinds are not written, read,
// cleared or copied, and make IsEqual false.
enum class TPropTreat { kOrdinal, kFloat, kText, kObject, kNone };
TPropTreat TreatOf(TTypeKind kind);

// One published property. Only the accessors of the property's treatment are set.
struct TPropInfo {
    std::string Name;
    TTypeKind Kind = TTypeKind::tkInteger;
    bool HasDefault = false;
    int64_t Default = 0; // the declared default as an ordinal
    std::function<bool(const TDataPacketEx&)> StoredFn; // empty: always stored

    std::function<int64_t(const TDataPacketEx&)> GetOrd;
    // Stores as many of the low bits as the property holds.
    std::function<void(TDataPacketEx&, uint32_t)> SetOrd;
    std::function<double(const TDataPacketEx&)> GetFloat;
    std::function<void(TDataPacketEx&, double)> SetFloat;
    std::function<const std::string&(const TDataPacketEx&)> GetText;
    std::function<void(TDataPacketEx&, const std::string&)> SetText;
    const char* ObjectClassName = nullptr; // class name of the declared type
    std::function<TDataPacket*(const TDataPacketEx&)> GetObject;
    std::function<bool(const TDataPacket*)> AcceptsObject; // of the declared type
    // Takes an object of the declared type; drops any other and keeps the field.
    std::function<void(TDataPacketEx&, std::unique_ptr<TDataPacket>)> SetObject;

    TPropTreat Treat() const { return TreatOf(Kind); }
    bool IsStored(const TDataPacketEx& obj) const { return !StoredFn || StoredFn(obj); }
    // "A" + kind number + "_" + name.
    std::string ElementName() const;
};

// Gives a text property one of the text kinds; Exception for any other kind.
void SetPropertyTextKind(TPropInfo& info, TTypeKind kind);

class TPropertyTable {
public:
    const std::vector<TPropInfo>& Props() const { return FProps; }
    TPropInfo& Prop(size_t index) { return FProps[index]; }
    // The property of that name compared without regard to ASCII case, or nullptr.
    const TPropInfo* Find(const std::string& name) const;
    // Exception when the name is not an identifier or is already in the table.
    TPropInfo& Append(TPropInfo info, const char* className);

    // The table of T: Base's table followed by what T::DeclareProperties adds.
    template <typename T, typename Base> static TPropertyTable Make();

private:
    std::vector<TPropInfo> FProps;
};

namespace property_kinds {

template <typename V> inline constexpr bool kIsSet = false;
template <typename E> inline constexpr bool kIsSet<TSetOf<E>> = true;

template <typename V> inline constexpr bool kIsPacketPtr = false;
template <typename X> inline constexpr bool kIsPacketPtr<std::unique_ptr<X>> = std::is_base_of_v<TDataPacket, X>;

// Values outside the members' range stay well defined only with a fixed underlying type.
template <typename E>
concept FixedEnum = std::is_enum_v<E> && requires { E{std::underlying_type_t<E>{}}; };

template <typename V> inline constexpr bool kDependentFalse = false;

template <typename V> consteval TTypeKind KindOf() {
    if constexpr (std::is_same_v<V, bool>)
        return TTypeKind::tkEnumeration;
    else if constexpr (std::is_same_v<V, char>)
        return TTypeKind::tkChar;
    else if constexpr (std::is_same_v<V, char16_t> || std::is_same_v<V, wchar_t>)
        return TTypeKind::tkWChar;
    else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4)
        return TTypeKind::tkInteger;
    else if constexpr (std::is_integral_v<V> && sizeof(V) == 8)
        return TTypeKind::tkInt64;
    else if constexpr (std::is_enum_v<V>) {
        static_assert(FixedEnum<V>, "declare the enumeration with a fixed underlying type (enum class E : uint8_t)");
        return TTypeKind::tkEnumeration;
    } else if constexpr (std::is_floating_point_v<V>)
        return TTypeKind::tkFloat;
    else if constexpr (kIsSet<V>)
        return TTypeKind::tkSet;
    else if constexpr (std::is_same_v<V, std::string>)
        return TTypeKind::tkWString;
    else if constexpr (kIsPacketPtr<V>)
        return TTypeKind::tkClass;
    else {
        static_assert(kDependentFalse<V>, "a published property needs an integer, char, enumeration, bool, float, "
                                          "TSetOf, std::string or std::unique_ptr<packet> field");
        return TTypeKind::tkInteger;
    }
}

constexpr bool TreatOrdinal(TTypeKind k) {
    return k == TTypeKind::tkInteger || k == TTypeKind::tkChar || k == TTypeKind::tkEnumeration ||
           k == TTypeKind::tkSet;
}

template <typename V> int64_t OrdinalOf(const V& v) {
    if constexpr (std::is_same_v<V, bool>)
        return v ? 1 : 0;
    else if constexpr (kIsSet<V>)
        return v.Mask();
    else if constexpr (std::is_enum_v<V>)
        return static_cast<int64_t>(static_cast<std::underlying_type_t<V>>(v));
    else if constexpr (std::is_same_v<V, char>)
        return static_cast<unsigned char>(v);
    else
        return static_cast<int64_t>(v);
}

template <typename V> V OrdinalFromBits(uint32_t bits) {
    if constexpr (std::is_same_v<V, bool>)
        return (bits & 0xFFu) != 0;
    else if constexpr (kIsSet<V>)
        return V::FromMask(bits);
    else if constexpr (std::is_enum_v<V>) {
        using U = std::underlying_type_t<V>;
        return static_cast<V>(static_cast<U>(static_cast<std::make_unsigned_t<U>>(bits)));
    } else
        return static_cast<V>(static_cast<std::make_unsigned_t<V>>(bits));
}

} // namespace property_kinds

// Options of the property just declared; chain them on TPropertyDeclarer::Add.
template <typename T, typename V> class TPropertyOptions {
public:
    TPropertyOptions(TPropertyTable& table, size_t index) : FTable(table), FIndex(index) {}

    // The declared default of an ordinal property: ClearProperties sets it and
    // XMLEnCode leaves the property out while it has it. Initialise the field
    // to the same value so that a new record starts from it too.
    TPropertyOptions& Default(const V& value)
        requires(property_kinds::TreatOrdinal(property_kinds::KindOf<V>()))
    {
        Info().HasDefault = true;
        Info().Default = property_kinds::OrdinalOf(value);
        return *this;
    }

    // A property that is not stored takes no part in any operation of the walk.
    TPropertyOptions& Stored(bool stored) {
        if (stored)
            Info().StoredFn = nullptr;
        else
            Info().StoredFn = [](const TDataPacketEx&) { return false; };
        return *this;
    }
    // Stored while the record's own test says so.
    template <typename C> TPropertyOptions& Stored(bool (C::*isStored)() const) {
        static_assert(std::is_base_of_v<C, T>, "the test must belong to the record class or one of its bases");
        Info().StoredFn = [isStored](const TDataPacketEx& obj) { return (static_cast<const T&>(obj).*isStored)(); };
        return *this;
    }

    // The text kind of a std::string property: tkString, tkLString, tkWString
    // (the default) or tkUString. Exception for any other kind.
    TPropertyOptions& Kind(TTypeKind kind)
        requires std::same_as<V, std::string>
    {
        SetPropertyTextKind(Info(), kind);
        return *this;
    }

private:
    TPropInfo& Info() { return FTable.Prop(FIndex); }

    TPropertyTable& FTable;
    size_t FIndex;
};

// Collects the properties that one record class T declares.
template <typename T> class TPropertyDeclarer {
public:
    explicit TPropertyDeclarer(TPropertyTable& table) : FTable(table) {}

    // Publishes field as the property name; C is T or one of its bases.
    template <typename C, typename V> TPropertyOptions<T, V> Add(const std::string& name, V C::*field);

private:
    TPropertyTable& FTable;
};

template <typename T>
template <typename C, typename V>
TPropertyOptions<T, V> TPropertyDeclarer<T>::Add(const std::string& name, V C::*field) {
    static_assert(std::is_base_of_v<C, T>, "the field must belong to the record class or one of its bases");
    using namespace property_kinds;
    constexpr TTypeKind kind = KindOf<V>();
    TPropInfo info;
    info.Name = name;
    info.Kind = kind;
    const auto get = [field](const TDataPacketEx& obj) -> const V& { return static_cast<const T&>(obj).*field; };
    const auto ref = [field](TDataPacketEx& obj) -> V& { return static_cast<T&>(obj).*field; };
    if constexpr (TreatOrdinal(kind)) {
        info.GetOrd = [get](const TDataPacketEx& obj) { return OrdinalOf(get(obj)); };
        info.SetOrd = [ref](TDataPacketEx& obj, uint32_t bits) { ref(obj) = OrdinalFromBits<V>(bits); };
    } else if constexpr (kind == TTypeKind::tkFloat) {
        info.GetFloat = [get](const TDataPacketEx& obj) { return static_cast<double>(get(obj)); };
        info.SetFloat = [ref](TDataPacketEx& obj, double v) { ref(obj) = static_cast<V>(v); };
    } else if constexpr (kind == TTypeKind::tkWString) {
        info.GetText = get;
        info.SetText = [ref](TDataPacketEx& obj, const std::string& v) { ref(obj) = v; };
    } else if constexpr (kind == TTypeKind::tkClass) {
        using X = typename V::element_type;
        info.ObjectClassName = X::kClassName;
        info.GetObject = [get](const TDataPacketEx& obj) -> TDataPacket* { return get(obj).get(); };
        info.AcceptsObject = [](const TDataPacket* p) { return dynamic_cast<const X*>(p) != nullptr; };
        info.SetObject = [ref](TDataPacketEx& obj, std::unique_ptr<TDataPacket> p) {
            if (dynamic_cast<X*>(p.get())) ref(obj).reset(static_cast<X*>(p.release()));
        };
    }
    FTable.Append(std::move(info), T::kClassName);
    return TPropertyOptions<T, V>(FTable, FTable.Props().size() - 1);
}

template <typename T, typename Base> TPropertyTable TPropertyTable::Make() {
    static_assert(std::is_base_of_v<TDataPacketEx, T> && std::is_base_of_v<Base, T>,
                  "a property-driven record names its own class and its direct base");
    static_assert(requires(TPropertyDeclarer<T>& d) { T::DeclareProperties(d); },
                  "declare static void DeclareProperties(TPropertyDeclarer<T>&) in every property-driven record class");
    TPropertyTable table = Base::PropertyTable();
    TPropertyDeclarer<T> declarer(table);
    T::DeclareProperties(declarer);
    return table;
}
