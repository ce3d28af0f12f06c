// Class references for the service registry: a table per implementing class
// with its name, its constructors (declaring class and parameter types, in
// the order of the class's method list) and how to build it without
// arguments; plus the typed argument values that registrations carry.
#pragma once

#include "foundation/registry/interfaced.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class IWindsorContainer;

// Kinds of parameter and argument types. Ordinal, floating point and text
// kinds are the "simple" ones that constructor matching counts.
enum class TTypeKind { tkInteger, tkInt64, tkEnumeration, tkChar, tkFloat, tkString, tkClass, tkInterface };

bool IsSimpleKind(TTypeKind kind);

// A parameter's (or an argument's) type: its kind and its type name
// ("Integer", "Int64", "Boolean", "Double", "string", a class or interface name).
struct TTypeInfo {
    TTypeKind Kind = TTypeKind::tkInteger;
    std::string Name;

    bool operator==(const TTypeInfo&) const = default;
};

// The usual types by name.
namespace TypeInfos {
inline const TTypeInfo Integer{TTypeKind::tkInteger, "Integer"};
inline const TTypeInfo Int64{TTypeKind::tkInt64, "Int64"};
inline const TTypeInfo Boolean{TTypeKind::tkEnumeration, "Boolean"};
inline const TTypeInfo Double{TTypeKind::tkFloat, "Double"};
inline const TTypeInfo String{TTypeKind::tkString, "string"};
} // namespace TypeInfos

// A typed argument value given at registration.
class TValue {
public:
    TValue(int32_t v) : FType(TypeInfos::Integer), FData(static_cast<int64_t>(v)) {}
    TValue(int64_t v) : FType(TypeInfos::Int64), FData(v) {}
    TValue(bool v) : FType(TypeInfos::Boolean), FData(static_cast<int64_t>(v)) {}
    TValue(double v) : FType(TypeInfos::Double), FData(v) {}
    TValue(std::string v) : FType(TypeInfos::String), FData(std::move(v)) {}
    TValue(const char* v) : TValue(std::string(v)) {}
    // An object or interface reference of the named type.
    TValue(std::shared_ptr<IInterface> v, TTypeInfo type) : FType(std::move(type)), FData(std::move(v)) {}

    const TTypeInfo& Type() const { return FType; }
    int64_t AsOrdinal() const;
    double AsFloat() const;
    std::string AsString() const;
    std::shared_ptr<IInterface> AsInterface() const;

private:
    TTypeInfo FType;
    std::variant<int64_t, double, std::string, std::shared_ptr<IInterface>> FData;
};

// Creates an object; the registry that resolves it is passed so that the
// object can resolve the services it needs from the same registry.
using TCreateProc = std::function<std::shared_ptr<IInterface>(IWindsorContainer& registry)>;
using TInvokeProc =
    std::function<std::shared_ptr<IInterface>(IWindsorContainer& registry, const std::vector<TValue>& args)>;

struct TConstructorInfo {
    std::string DeclaringClass;      // name of the class that declares it
    std::vector<TTypeInfo> Params;   // every parameter, in order
    bool IsClassMethod = false;      // a class method, not an instance constructor
    TInvokeProc Invoke;              // builds the implementing class with the arguments
};

struct TClassInfo {
    std::string ClassName;
    // Every constructor the class has, inherited ones included, in the order
    // of its method list; each knows the class that declares it.
    std::vector<TConstructorInfo> Constructors;
    // The plain construction without arguments.
    TCreateProc Create;
};

// A class reference.
using TClass = const TClassInfo*;
