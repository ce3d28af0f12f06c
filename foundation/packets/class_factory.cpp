/*
 * Registers packet classes in a mutex-guarded list and creates packets from them by name, with an
 * atomic pointer naming the factory in effect. TClassFactoryScope swaps that pointer in on
 * construction and restores the previous one on destruction, so nested scopes must end in reverse
 * order of creation.
 */
#include "foundation/packets/class_factory.h"

#include "foundation/packets/data_packet_ex.h"

#include <atomic>

namespace {

std::atomic<TClassFactory*> gInstalled{nullptr};

} // namespace

void TClassFactory::AddClass(TDataPacketClass ClassItem) {
    if (!ClassItem) return;
    // A class reference names no base class, so one object tells what the class is.
    if (!dynamic_cast<TDataPacketEx*>(ClassItem->Create().get())) return;
    std::lock_guard<std::mutex> lock(FLock);
    for (TDataPacketClass c : FClassList)
        if (c == ClassItem) return;
    FClassList.push_back(ClassItem);
}

std::unique_ptr<TDataPacket> TClassFactory::CreateInstance(const std::string& ClassName) const {
    TDataPacketClass found = nullptr;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (TDataPacketClass c : FClassList)
            if (ClassName == c->Name) {
                found = c;
                break;
            }
    }
    // Create runs after FLock is released, so packet construction never runs while the list is
    // locked.
    return found ? found->Create() : nullptr;
}

std::vector<TDataPacketClass> TClassFactory::ClassList() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FClassList;
}

TClassFactory* CurrentClassFactory() {
    return gInstalled.load();
}

TClassFactoryScope::TClassFactoryScope(TClassFactory& factory) : FPrevious(gInstalled.exchange(&factory)) {}

TClassFactoryScope::~TClassFactoryScope() {
    gInstalled.store(FPrevious);
}
