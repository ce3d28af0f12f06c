// The service registry: maps a service interface, or a text key, to the class
// that implements it and creates implementations on request, either one
// shared instance (singleton) or a new one for every resolution (transient).
// One process-wide registry is created at start-up; units register their
// services with it and code resolves them instead of naming classes.
#pragma once

#include "foundation/registry/class_info.h"
#include "foundation/registry/interfaced.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TLifeStyle { lsSingleton = 0, lsTransient = 1 };

// One registration.
struct TSvcComponent {
    std::string Key;                          // unique; case matters
    std::vector<TValue> Arguments;            // constructor arguments
    const TInterfaceType* Service = nullptr;  // the service interface
    TClass Implement = nullptr;               // the implementing class
    std::shared_ptr<IInterface> Instance;     // cached instance of a singleton
    TLifeStyle LifeStyle = lsSingleton;
    const TConstructorInfo* AConstructor = nullptr; // chosen for Arguments; none: plain construction
};

struct TServiceItem {
    std::string Key;
    TClass Implement = nullptr;
};

class IWindsorContainer : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IWindsorContainer";
    static constexpr TGUID IID = {0x8BC27133, 0x3994, 0x439F, {0x86, 0x2B, 0xF0, 0xAA, 0xC8, 0x8A, 0x8A, 0x1E}};

    // Each form raises Exception("Component has added") when the key is taken;
    // the first registration stays. The first form's key is the interface's name.
    virtual void AddComponent(const TInterfaceType& service, TClass aClass, TLifeStyle lifeStyle) = 0;
    virtual void AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass,
                              TLifeStyle lifeStyle) = 0;
    virtual void AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass,
                              TLifeStyle lifeStyle, const std::vector<TValue>& arguments) = 0;
    void AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass, TLifeStyle lifeStyle,
                      std::initializer_list<TValue> arguments) {
        AddComponent(key, service, aClass, lifeStyle, std::vector<TValue>(arguments));
    }

    // The service of the registration, or none when there is no such
    // registration or the object does not implement the service. A
    // constructor's exception passes to the caller and nothing is cached.
    virtual std::shared_ptr<IInterface> Resolve(const std::string& key) = 0;
    virtual std::shared_ptr<IInterface> Resolve(const TInterfaceType& service) = 0;
    // Only when the key's registration is for that interface.
    virtual std::shared_ptr<IInterface> Resolve(const std::string& key, const TInterfaceType& service) = 0;

    virtual bool HasService(const std::string& key) = 0;
    virtual bool HasService(const TInterfaceType& service) = 0;
    // Key and class of every registration for the interface, in registration order.
    virtual std::vector<TServiceItem> GetServiceList(const TInterfaceType& service) = 0;
    // Drops a cached instance; true when there was one.
    virtual bool ReleaseService(const std::string& key) = 0;
    virtual bool ReleaseService(const TInterfaceType& service) = 0;

    // Typed forms of Resolve.
    template <class I>
    std::shared_ptr<I> ResolveAs() {
        return Supports<I>(Resolve(InterfaceTypeOf<I>()));
    }
    template <class I>
    std::shared_ptr<I> ResolveAs(const std::string& key) {
        return Supports<I>(Resolve(key, InterfaceTypeOf<I>()));
    }
    template <class I>
    bool HasServiceOf() {
        return HasService(InterfaceTypeOf<I>());
    }
};

class TWindsorContainer : public IWindsorContainer, public std::enable_shared_from_this<TWindsorContainer> {
public:
    TWindsorContainer() = default;
    TWindsorContainer(const TWindsorContainer&) = delete;
    TWindsorContainer& operator=(const TWindsorContainer&) = delete;

    using IWindsorContainer::AddComponent;
    void AddComponent(const TInterfaceType& service, TClass aClass, TLifeStyle lifeStyle) override;
    void AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass,
                      TLifeStyle lifeStyle) override;
    void AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass, TLifeStyle lifeStyle,
                      const std::vector<TValue>& arguments) override;
    std::shared_ptr<IInterface> Resolve(const std::string& key) override;
    std::shared_ptr<IInterface> Resolve(const TInterfaceType& service) override;
    std::shared_ptr<IInterface> Resolve(const std::string& key, const TInterfaceType& service) override;
    bool HasService(const std::string& key) override;
    bool HasService(const TInterfaceType& service) override;
    std::vector<TServiceItem> GetServiceList(const TInterfaceType& service) override;
    bool ReleaseService(const std::string& key) override;
    bool ReleaseService(const TInterfaceType& service) override;

    // The constructor that registration picks for arguments; none when no
    // candidate fits (the plain construction is used then).
    static const TConstructorInfo* ChooseConstructor(TClass aClass, const std::vector<TValue>& arguments);

private:
    TSvcComponent* FindComponent(const std::string& key);
    TSvcComponent* FindComponent(const TInterfaceType& service);
    std::shared_ptr<IInterface> GetInstance(TSvcComponent& component);

    // Guards FComponents and every cached instance; re-entrant, because a
    // constructor may resolve the services it needs from this registry.
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TSvcComponent>> FComponents;
};

// The process-wide registry: none until the program (or a test) sets one at
// start-up; released at program end with SetWindsorContainer(nullptr).
std::shared_ptr<IWindsorContainer> WindsorContainer();
void SetWindsorContainer(std::shared_ptr<IWindsorContainer> container);
