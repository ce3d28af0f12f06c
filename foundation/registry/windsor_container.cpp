/*
 * Keeps registrations in FComponents in the order they were added and builds each service on first
 * resolution under one re-entrant lock. The constructor is chosen once at registration from the
 * argument types, falling back to the class's plain Create when none fits. Singletons keep their
 * instance until ReleaseService, and transients are built anew each time. One process-wide
 * container is held in a shared pointer that is read and replaced atomically.
 */
#include "foundation/registry/windsor_container.h"

#include "platform/ascii.h"
#include "platform/errors.h"

#include <atomic>

namespace {

// Only simple parameters take part in the matching, so an argument fits its
// parameter exactly when it has the parameter's very type.
bool Fits(const TConstructorInfo& ctor, const std::vector<TValue>& arguments) {
    // Class and interface parameters are left out of the matching, so params (Integer, IFoo,
    // string) fit the arguments (5, "x").
    std::vector<const TTypeInfo*> simple;
    for (const auto& p : ctor.Params)
        if (IsSimpleKind(p.Kind)) simple.push_back(&p);
    // With no arguments, only a constructor without simple parameters fits, whatever reference
    // parameters it has.
    if (arguments.empty()) return simple.empty();
    if (simple.size() != arguments.size()) return false;
    for (size_t i = 0; i < simple.size(); ++i)
        if (!(arguments[i].Type() == *simple[i])) return false;
    return true;
}

std::shared_ptr<IWindsorContainer>& ProcessContainer() {
    static std::shared_ptr<IWindsorContainer> container;
    return container;
}

} // namespace

const TConstructorInfo* TWindsorContainer::ChooseConstructor(TClass aClass, const std::vector<TValue>& arguments) {
    std::vector<const TConstructorInfo*> candidates;
    // Constructors the class declares itself are tried first, with names compared ignoring ASCII
    // case; inherited ones count only when it declares none. Class methods are never candidates.
    for (const auto& c : aClass->Constructors)
        if (!c.IsClassMethod && AsciiSameText(c.DeclaringClass, aClass->ClassName)) candidates.push_back(&c);
    if (candidates.empty())
        for (const auto& c : aClass->Constructors)
            if (!c.IsClassMethod) candidates.push_back(&c);
    // The first fitting candidate in method-list order wins.
    for (const auto* c : candidates)
        if (Fits(*c, arguments)) return c;
    return nullptr;
}

void TWindsorContainer::AddComponent(const TInterfaceType& service, TClass aClass, TLifeStyle lifeStyle) {
    // The interface's name serves as the key, so a second such registration for the same interface
    // raises.
    AddComponent(service.Name, service, aClass, lifeStyle, std::vector<TValue>{});
}

void TWindsorContainer::AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass,
                                     TLifeStyle lifeStyle) {
    AddComponent(key, service, aClass, lifeStyle, std::vector<TValue>{});
}

void TWindsorContainer::AddComponent(const std::string& key, const TInterfaceType& service, TClass aClass,
                                     TLifeStyle lifeStyle, const std::vector<TValue>& arguments) {
    std::lock_guard lock(FLock);
    if (FindComponent(key)) throw Exception("Component has added");
    auto c = std::make_unique<TSvcComponent>();
    c->Key = key;
    c->Arguments = arguments;
    c->Service = &service;
    c->Implement = aClass;
    c->LifeStyle = lifeStyle;
    // When nothing fits, nullptr makes GetInstance use the plain Create, and the stored arguments
    // go unused.
    c->AConstructor = ChooseConstructor(aClass, arguments);
    FComponents.push_back(std::move(c));
}

TSvcComponent* TWindsorContainer::FindComponent(const std::string& key) {
    for (auto& c : FComponents)
        if (c->Key == key) return c.get();
    return nullptr;
}

TSvcComponent* TWindsorContainer::FindComponent(const TInterfaceType& service) {
    // Interfaces compare by GUID, and the earliest registration for the service is the one found.
    for (auto& c : FComponents)
        if (*c->Service == service) return c.get();
    return nullptr;
}

std::shared_ptr<IInterface> TWindsorContainer::GetInstance(TSvcComponent& component) {
    // Only singletons ever fill Instance, so a transient reaches the constructor on every call.
    if (component.Instance) return component.Instance;
    // Runs while FLock is held; the recursive mutex lets the constructor resolve its own
    // dependencies through this registry.
    std::shared_ptr<IInterface> object = component.AConstructor
                                             ? component.AConstructor->Invoke(*this, component.Arguments)
                                             : component.Implement->Create(*this);
    // An object that does not implement the service is dropped and not cached, so a later call
    // builds again.
    if (!object || !component.Service->Supports(*object)) return nullptr;
    if (component.LifeStyle == lsSingleton) component.Instance = object;
    return object;
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const std::string& key) {
    std::lock_guard lock(FLock);
    auto* c = FindComponent(key);
    return c ? GetInstance(*c) : nullptr;
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const TInterfaceType& service) {
    std::lock_guard lock(FLock);
    auto* c = FindComponent(service);
    return c ? GetInstance(*c) : nullptr;
}

std::shared_ptr<IInterface> TWindsorContainer::Resolve(const std::string& key, const TInterfaceType& service) {
    std::lock_guard lock(FLock);
    auto* c = FindComponent(key);
    // A key registered for another interface gives none even when the key exists.
    return c && *c->Service == service ? GetInstance(*c) : nullptr;
}

bool TWindsorContainer::HasService(const std::string& key) {
    std::lock_guard lock(FLock);
    return FindComponent(key) != nullptr;
}

bool TWindsorContainer::HasService(const TInterfaceType& service) {
    std::lock_guard lock(FLock);
    return FindComponent(service) != nullptr;
}

std::vector<TServiceItem> TWindsorContainer::GetServiceList(const TInterfaceType& service) {
    std::lock_guard lock(FLock);
    std::vector<TServiceItem> items;
    for (auto& c : FComponents)
        if (*c->Service == service) items.push_back({c->Key, c->Implement});
    return items;
}

bool TWindsorContainer::ReleaseService(const std::string& key) {
    std::shared_ptr<IInterface> released; // destroyed after the lock is left
    {
        std::lock_guard lock(FLock);
        // Moving the instance out under the lock lets the object's destructor run after the lock
        // is released.
        if (auto* c = FindComponent(key)) released = std::move(c->Instance);
    }
    return released != nullptr;
}

bool TWindsorContainer::ReleaseService(const TInterfaceType& service) {
    std::shared_ptr<IInterface> released;
    {
        std::lock_guard lock(FLock);
        if (auto* c = FindComponent(service)) released = std::move(c->Instance);
    }
    return released != nullptr;
}

std::shared_ptr<IWindsorContainer> WindsorContainer() {
    // The atomic shared_ptr load and store let one thread replace the container while others read
    // it.
    return std::atomic_load(&ProcessContainer());
}

void SetWindsorContainer(std::shared_ptr<IWindsorContainer> container) {
    std::atomic_store(&ProcessContainer(), std::move(container));
}
