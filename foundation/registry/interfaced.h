// The root of the services that the service registry creates and hands out,
// and the identity of a service interface (its name and GUID) by which the
// registry finds registrations and asks an object for an interface.
#pragma once

#include "platform/guid.h"

#include <memory>
#include <string>

// Every interface the registry hands out derives virtually from IInterface,
// so an object is one IInterface however many interfaces it implements.
// Services are reference counted through std::shared_ptr.
class IInterface {
public:
    virtual ~IInterface() = default;
};

// A service interface type: what the registry stores for a registration's
// service. Two types are the same interface when their GUIDs are equal.
struct TInterfaceType {
    std::string Name;
    TGUID Guid;
    // Whether the object implements this interface.
    bool (*Supports)(IInterface& object) = nullptr;

    bool operator==(const TInterfaceType& other) const { return Guid == other.Guid; }
};

// The type of an interface that declares its identity:
//   static constexpr const char* InterfaceName = "IServerWork";
//   static constexpr TGUID IID = {...};
template <class I>
const TInterfaceType& InterfaceTypeOf() {
    static const TInterfaceType type{I::InterfaceName, I::IID,
                                     [](IInterface& object) { return dynamic_cast<I*>(&object) != nullptr; }};
    return type;
}

// The object as interface I, or none when it does not implement it.
template <class I>
std::shared_ptr<I> Supports(const std::shared_ptr<IInterface>& object) {
    return std::dynamic_pointer_cast<I>(object);
}
