// The class factory: the list of property-driven record classes from which a
// nested packet is created by class name while decoding or copying. The
// program creates one at start-up and installs it with TClassFactoryScope for
// its whole run; a test installs its own the same way.
#pragma once

#include "foundation/packets/data_packet.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TClassFactory {
public:
    TClassFactory() = default;
    TClassFactory(const TClassFactory&) = delete;
    TClassFactory& operator=(const TClassFactory&) = delete;

    // Registers ClassItem when its objects are TDataPacketEx; other classes,
    // nullptr and classes already registered are ignored.
    void AddClass(TDataPacketClass ClassItem);
    // A new object of the registered class named exactly ClassName, or nullptr.
    std::unique_ptr<TDataPacket> CreateInstance(const std::string& ClassName) const;
    // The registered classes in the order they were added.
    std::vector<TDataPacketClass> ClassList() const;

private:
    mutable std::mutex FLock;
    std::vector<TDataPacketClass> FClassList;
};

// The installed factory, or nullptr while none is installed.
TClassFactory* CurrentClassFactory();

// Installs a factory for this object's lifetime and then restores the one
// installed before. Any thread may read the installed factory.
class TClassFactoryScope {
public:
    explicit TClassFactoryScope(TClassFactory& factory);
    ~TClassFactoryScope();
    TClassFactoryScope(const TClassFactoryScope&) = delete;
    TClassFactoryScope& operator=(const TClassFactoryScope&) = delete;

private:
    TClassFactory* FPrevious;
};
