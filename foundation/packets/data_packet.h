// The data packet: the base of every record that is stored, passed between
// threads or sent to a peer, with its binary stream form and its XML form;
// and the lists of packets that own their items.
#pragma once

#include "platform/guid.h"
#include "platform/streams.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataPacket;

// A class reference: names a concrete packet class and creates default
// instances of it. One static instance per class (see ClassOf).
struct TPacketClassInfo {
    const char* Name;
    std::unique_ptr<TDataPacket> (*Create)();
};
using TDataPacketClass = const TPacketClassInfo*;

template <typename T> TDataPacketClass ClassOf() {
    static const TPacketClassInfo info{T::kClassName, [] { return std::unique_ptr<TDataPacket>(new T()); }};
    return &info;
}

// Inside a packet class: gives it its name and makes it creatable from its
// class reference. Every concrete packet class uses it once.
#define VEXDRAW_PACKET_CLASS(T)                                                                                 \
public:                                                                                                         \
    static constexpr const char* kClassName = #T;                                                               \
    TDataPacketClass ClassType() const override { return ClassOf<T>(); }

// Base of all packets: an owner link and notifications. Packets are never
// reference counted; their owner frees them.
class TInterfaceBase {
public:
    virtual ~TInterfaceBase() = default;
    TInterfaceBase* Owner() const { return FOwner; }
    void SetOwner(TInterfaceBase* owner) { FOwner = owner; }
    void Notify(int action, void* item);
    virtual void DispatchNotify(TInterfaceBase* sender, int action, void* item);
    // Interface references never free a packet.
    int _AddRef() { return -1; }
    int _Release() { return -1; }

private:
    TInterfaceBase* FOwner = nullptr;
};

// Stores memos by GUID; no implementation exists in the system.
class IMemoManagerBuffer {
public:
    virtual ~IMemoManagerBuffer() = default;
    virtual void ReadMemo(const TGUID& id, TStream& target) = 0;
    virtual void WriteMemo(const TGUID& id, TStream& source) = 0;
};

class TDataPacket : public TInterfaceBase {
public:
    static constexpr const char* kClassName = "TDataPacket";
    TDataPacket();
    ~TDataPacket() override;
    TDataPacket(const TDataPacket&) = delete;
    TDataPacket& operator=(const TDataPacket&) = delete;

    virtual TDataPacketClass ClassType() const;
    const char* ClassName() const { return ClassType()->Name; }

    int32_t LoadVersion() const { return FLoadVersion; }
    int32_t Version() const { return FVersion; }
    int32_t ID() const { return FID; }
    void SetID(int32_t v) { FID = v; }
    int32_t RID() const { return FID; }
    void SetRID(int32_t v) { FID = v; }
    int32_t DataStatus() const { return FStatus; }
    void SetDataStatus(int32_t v) { FStatus = v; }
    bool NeedUpdate() const { return FChanged; }
    void SetNeedUpdate(bool v) { FChanged = v; }

    // The unique identifier: absent until read, set, cloned or loaded.
    const TGUID* PUniqID() const { return FPUniqID.get(); }
    void SetPUniqID(const TGUID* id);
    TGUID UniqID(); // creates a random one when absent
    void SetUniqID(const TGUID& id) { SetPUniqID(&id); }
    std::string UniqIDStr(); // 38 characters; creates one when absent
    // "" removes it; text without "{" is wrapped; EConvertError on bad text.
    void SetUniqIDStr(const std::string& text);

    void RaiseVersion(int32_t n);
    bool GetStatusBit(int index) const;
    void SetStatusBit(int index, bool value);

    // Binary stream form: header (marker, ID, status, identifier) then fields.
    virtual void SaveToStream(TStream& s) const;
    virtual void LoadFromStream(TStream& s);
    // Copies ID and status (and the identifier while a CloneFrom runs on this thread).
    virtual void AssignFrom(const TDataPacket* sou);
    // ID 0, no identifier; the status word stays.
    virtual void Clear();
    virtual void XMLDecode(pugi::xml_node node);
    virtual void XMLEnCode(pugi::xml_node node) const;
    virtual int Compare(const TDataPacket* rec) const;
    virtual int CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool genNewId);
    // A copy with the unique identifier.
    virtual std::unique_ptr<TDataPacket> Clone() const;
    virtual void CloneFrom(const TDataPacket* sou);
    virtual std::string GetXMLText() const;
    virtual void SetXMLText(const std::string& text);
    virtual std::string XMLRootName() const { return "KvDataPacket"; }
    virtual std::string ToString() const { return {}; }

    // A copy without the unique identifier.
    std::unique_ptr<TDataPacket> NewCopy() const;

    // Files: the whole stream form. Saving writes a new file beside the old
    // one and renames it over it, so a failed save never loses the old content.
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);
    std::vector<uint8_t> SaveToSafeArray() const;
    void LoadFromSafeArray(const std::vector<uint8_t>& bytes);

    // XML in streams and files.
    void SaveToStreamXML(TStream& s) const;
    void LoadFromStreamXML(TStream& s);
    void LoadFromXmlFile(TStream& s);
    void SaveToXMLFile(const std::string& fileName) const;
    void LoadFromXMLFile(const std::string& fileName);
    void SaveToXmlFileEx(const std::string& fileName, bool format, const std::string& encoding) const;
    static void XmlFormat(pugi::xml_node node);
    static void XmlTraverseNode(pugi::xml_document* doc, pugi::xml_node node, const std::string& indent);

protected:
    // Builds the document of GetXMLText: root, comment, fields.
    void BuildXMLDocument(pugi::xml_document& doc) const;

private:
    int32_t FLoadVersion = 0;
    int32_t FVersion = 1000;
    int32_t FID = 0;
    int32_t FStatus = 0;
    std::unique_ptr<TGUID> FPUniqID;
    bool FChanged = false;
};

// Creates a default packet of class cls, typed as T (cls must be T or derive from it).
template <typename T> std::unique_ptr<T> NewOfClass(TDataPacketClass cls) {
    return std::unique_ptr<T>(static_cast<T*>(cls->Create().release()));
}

class TDataList;

class TDataPacketEnumerator {
public:
    explicit TDataPacketEnumerator(const TDataList* list) : FList(list) {}
    bool MoveNext();
    TDataPacket* Current() const;

private:
    int FIndex = -1;
    const TDataList* FList;
};

using TListSortCompare = std::function<int(const TDataPacket*, const TDataPacket*)>;

// An ordered list of packets; a packet itself.
class TDataList : public TDataPacket {
public:
    int32_t Count() const { return GetCount(); }
    TDataPacketClass NewRecordClass() const { return FNewRecordClass; }
    void SetNewRecordClass(TDataPacketClass c) { FNewRecordClass = c; }
    bool AutoGenID() const { return FAutoGenID; }
    void SetAutoGenID(bool v) { FAutoGenID = v; }
    int32_t MaxID() const { return FMaxID; }
    // The greatest of value and the IDs of all items.
    void SetMaxID(int32_t value);

    virtual TDataPacket* GetItem(int index) const = 0;
    virtual int GetCount() const = 0;
    // Takes ownership; no numbering.
    virtual int AddItem(std::unique_ptr<TDataPacket> item) = 0;
    virtual void InsertItem(int index, std::unique_ptr<TDataPacket> item) = 0;
    virtual void ClearItems() = 0;
    virtual void Delete(int index) = 0;
    // Adds (and takes ownership of) an item that is not yet in the list; else nothing.
    virtual void UpdateItem(TDataPacket* item) = 0;
    virtual int IndexOf(const TDataPacket* item) const = 0;
    virtual void Move(int curIndex, int newIndex) = 0;
    // Takes ownership of item and destroys it, whether or not it is in the list;
    // returns the index it had, or -1.
    virtual int Remove(TDataPacket* item) = 0;
    // Releases the item without destroying it; nullptr when it is not in the list.
    virtual std::unique_ptr<TDataPacket> Extract(TDataPacket* item);
    virtual void LockData() {}
    virtual void UnLockData() {}
    virtual void Sort(const TListSortCompare& compare) = 0;
    virtual void AppendFrom(const TDataList* sou);
    virtual void XMLEnCodeEx(pugi::xml_node node, int start, int len) const;

    // Numbers the item when AutoGenID, then appends it.
    int Add(std::unique_ptr<TDataPacket> item);
    // A new item of NewRecordClass added with Add; nullptr without a class.
    TDataPacket* AddNew();
    void Insert(int index, std::unique_ptr<TDataPacket> item);
    TDataPacketEnumerator GetEnumerator() const { return TDataPacketEnumerator(this); }

    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(const TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(pugi::xml_node node) override;
    void XMLEnCode(pugi::xml_node node) const override;

protected:
    TDataList() = default;
    void NumberItem(TDataPacket* item);
    void WriteListXML(pugi::xml_node node, int start, int len) const;
    // An item of NewRecordClass for loading; EReadError when the list has none.
    std::unique_ptr<TDataPacket> NewItemForLoad() const;

private:
    int32_t FMaxID = 0;
    bool FAutoGenID = false;
    TDataPacketClass FNewRecordClass = nullptr;
};

// The ordinary list: an owned vector of items.
class TNorDataList : public TDataList {
    VEXDRAW_PACKET_CLASS(TNorDataList)
public:
    TNorDataList() = default;
    ~TNorDataList() override;

    TDataPacket* GetItem(int index) const override;
    int GetCount() const override { return static_cast<int>(FList.size()); }
    int AddItem(std::unique_ptr<TDataPacket> item) override;
    void InsertItem(int index, std::unique_ptr<TDataPacket> item) override;
    void ClearItems() override { FList.clear(); }
    void Delete(int index) override;
    void UpdateItem(TDataPacket* item) override;
    int IndexOf(const TDataPacket* item) const override;
    void Move(int curIndex, int newIndex) override;
    int Remove(TDataPacket* item) override;
    std::unique_ptr<TDataPacket> Extract(TDataPacket* item) override;
    void Sort(const TListSortCompare& compare) override;
    TDataPacket* FindItemByID(int32_t id) const;

    // Typed access for concrete lists.
    template <typename T> T* ItemAs(int index) const { return static_cast<T*>(GetItem(index)); }

private:
    std::vector<std::unique_ptr<TDataPacket>> FList;
};
