/*
 * Implements the base packet's header, identifier, status bits and copying, its binary, file and
 * XML forms, and the owning lists built on it. Every save goes through SaveToStream or
 * BuildXMLDocument, and every load through LoadFromStream or SetXMLText, so a subclass overriding
 * the virtual field methods gets all forms at once. Copying goes through AssignFrom; CloneFrom
 * raises a thread-local depth so that nested AssignFrom calls also copy the unique identifier,
 * while NewCopy and AppendFrom leave it out. TDataList adds numbering, a highest-ID counter and
 * recursive item encoding, and TNorDataList keeps items as owning pointers in a vector.
 */
#include "foundation/packets/data_packet.h"

#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/errors.h"

#include <algorithm>
#include <sstream>

namespace {

// Depth of CloneFrom calls running on this thread; while above 0, AssignFrom
// copies unique identifiers too.
thread_local int tCloneDepth = 0;

// GetXMLText puts this in front of text serialized as UTF-8; SaveToStreamXML and SaveToXMLFile
// pass the whole result through Utf8ToAnsi before writing it.
const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

std::string Serialize(const pugi::xml_node& node) {
    std::ostringstream out;
    // format_raw adds no indentation or line breaks, and format_no_declaration leaves out
    // pugixml's own declaration because callers add theirs.
    node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Every line ends with CR LF in files, the last one included.
std::string FileLines(const std::string& text) {
    std::string out = ToCrLf(text);
    // Example: "a" becomes "a\r\n", while text already ending in CR LF is left alone.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

} // namespace

// ---- TInterfaceBase

void TInterfaceBase::Notify(int action, void* item) {
    // A packet without an owner drops the notification; otherwise the owner's DispatchNotify,
    // which does nothing in the base, handles it.
    if (FOwner) FOwner->DispatchNotify(this, action, item);
}

void TInterfaceBase::DispatchNotify(TInterfaceBase*, int, void*) {}

// ---- TDataPacket

TDataPacket::TDataPacket() = default;
TDataPacket::~TDataPacket() = default;

TDataPacketClass TDataPacket::ClassType() const {
    return ClassOf<TDataPacket>();
}

// nullptr removes the identifier. An existing identifier is overwritten in place, so a pointer got
// from PUniqID stays valid; otherwise a new one is allocated.
void TDataPacket::SetPUniqID(const TGUID* id) {
    if (!id) {
        FPUniqID.reset();
    } else if (FPUniqID) {
        *FPUniqID = *id;
    } else {
        FPUniqID = std::make_unique<TGUID>(*id);
    }
}

TGUID TDataPacket::UniqID() {
    // The first read creates and keeps a random identifier, so later reads return the same GUID
    // and SaveToStream starts writing it.
    if (!FPUniqID) FPUniqID = std::make_unique<TGUID>(CreateGuid());
    return *FPUniqID;
}

std::string TDataPacket::UniqIDStr() {
    return GUIDToString(UniqID());
}

void TDataPacket::SetUniqIDStr(const std::string& text) {
    if (text.empty()) {
        FPUniqID.reset();
        return;
    }
    // Text without a leading brace is wrapped in braces before parsing; text starting with "{" is
    // passed as it is.
    const TGUID g = StringToGUID(text[0] == '{' ? text : "{" + text + "}");
    SetPUniqID(&g);
}

void TDataPacket::RaiseVersion(int32_t n) {
    // The version only rises: RaiseVersion(900) on a packet at 1000 leaves 1000.
    if (n > FVersion) FVersion = n;
}

bool TDataPacket::GetStatusBit(int index) const {
    // index & 31 wraps the bit number, so index 33 reads bit 1. The unsigned cast keeps shifting
    // bit 31 well defined.
    return (static_cast<uint32_t>(FStatus) >> (index & 31)) & 1u;
}

void TDataPacket::SetStatusBit(int index, bool value) {
    const uint32_t mask = 1u << (index & 31);
    uint32_t s = static_cast<uint32_t>(FStatus);
    s = value ? (s | mask) : (s & ~mask);
    FStatus = static_cast<int32_t>(s);
}

void TDataPacket::SaveToStream(TStream& s) const {
    // FVersion starts at 1000 and only rises, so every header written here takes the full branch
    // of LoadFromStream: ID, status, a word flag, then 16 identifier bytes only when the flag is
    // 1.
    WriteInteger(s, FVersion);
    WriteInteger(s, FID);
    WriteInteger(s, FStatus);
    WriteWord(s, FPUniqID ? 1 : 0);
    if (FPUniqID) {
        const auto bytes = FPUniqID->ToBytes();
        s.WriteBuffer(bytes.data(), 16);
    }
}

void TDataPacket::LoadFromStream(TStream& s) {
    FLoadVersion = ReadInteger(s);
    // Below 1000: versions 200 to 999 and 10 pack ID and status into one 32-bit word. Any other
    // value reads nothing more and leaves ID and status as they were.
    if (FLoadVersion >= 1000) {
        FID = ReadInteger(s);
        FStatus = ReadInteger(s);
        if (ReadWord(s) == 1) {
            uint8_t bytes[16];
            s.ReadBuffer(bytes, 16);
            const TGUID g = TGUID::FromBytes(bytes);
            SetPUniqID(&g);
        } else {
            FPUniqID.reset();
        }
    } else if ((FLoadVersion >= 200 && FLoadVersion <= 999) || FLoadVersion == 10) {
        // Old packed header: 24-bit signed ID, 8-bit status.
        const uint32_t w = ReadCardinal(s);
        const uint32_t low = w & 0xFFFFFFu;
        // Bit 23 is the sign of the 24-bit ID. Example: low 0xFFFFFE extends to 0xFFFFFFFE, that
        // is -2, while 0x00002A stays 42. The top byte becomes the status.
        FID = static_cast<int32_t>(low & 0x800000u ? low | 0xFF000000u : low);
        FStatus = static_cast<int32_t>(w >> 24);
        FPUniqID.reset();
    } else {
        FPUniqID.reset();
    }
}

void TDataPacket::AssignFrom(const TDataPacket* sou) {
    if (!sou) return;
    FID = sou->FID;
    FStatus = sou->FStatus;
    // Outside CloneFrom the target keeps its own identifier, so NewCopy and AppendFrom give
    // packets whose identifier is absent or is created afresh on first read.
    if (tCloneDepth > 0) SetPUniqID(sou->FPUniqID.get());
}

void TDataPacket::Clear() {
    FID = 0;
    FPUniqID.reset();
}

void TDataPacket::XMLDecode(pugi::xml_node node) {
    FID = XmlReadInteger(node, "ID");
    FStatus = XmlReadInteger(node, "DataStatus");
    // When the UniqueID text read is empty, SetUniqIDStr removes any identifier the packet had.
    SetUniqIDStr(XmlReadString(node, "UniqueID"));
}

void TDataPacket::XMLEnCode(pugi::xml_node node) const {
    XmlWriteInteger(node, "ID", FID);
    XmlWriteInteger(node, "DataStatus", FStatus);
    // Without an identifier no UniqueID is written; encoding never creates one, unlike UniqIDStr.
    if (FPUniqID) XmlWriteString(node, "UniqueID", GUIDToString(*FPUniqID));
}

int TDataPacket::Compare(const TDataPacket*) const {
    return 0;
}

int TDataPacket::CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool genNewId) {
    // Returns -1 without touching either buffer when there is no identifier or a buffer is
    // missing. The memo is read under the old identifier and, with genNewId, written under a fresh
    // one that also replaces the packet's own.
    if (!FPUniqID || !des || !sou) return -1;
    TMemoryStream memo;
    sou->ReadMemo(*FPUniqID, memo);
    if (genNewId) *FPUniqID = CreateGuid();
    memo.SetPosition(0);
    des->WriteMemo(*FPUniqID, memo);
    return 0;
}

std::unique_ptr<TDataPacket> TDataPacket::Clone() const {
    // ClassType is virtual, so the copy has the source's concrete class before CloneFrom fills it.
    auto copy = ClassType()->Create();
    copy->CloneFrom(this);
    return copy;
}

void TDataPacket::CloneFrom(const TDataPacket* sou) {
    // A counter rather than a flag lets nested clones of list items unwind correctly. The catch
    // restores it, so an AssignFrom that throws does not leave later plain copies copying
    // identifiers.
    ++tCloneDepth;
    try {
        AssignFrom(sou);
    } catch (...) {
        --tCloneDepth;
        throw;
    }
    --tCloneDepth;
}

std::unique_ptr<TDataPacket> TDataPacket::NewCopy() const {
    auto copy = ClassType()->Create();
    copy->AssignFrom(this);
    return copy;
}

void TDataPacket::SaveToFile(const std::string& fileName) const {
    TMemoryStream m;
    SaveToStream(m);
    SaveBytesAtomically(fileName, m.Bytes().data(), m.Size());
}

void TDataPacket::LoadFromFile(const std::string& fileName) {
    TMemoryStream m;
    m.LoadFromFile(fileName);
    // Reading starts at the first byte, whatever position LoadFromFile leaves.
    m.SetPosition(0);
    LoadFromStream(m);
}

std::vector<uint8_t> TDataPacket::SaveToSafeArray() const {
    TMemoryStream m;
    SaveToStream(m);
    return m.TakeBytes();
}

void TDataPacket::LoadFromSafeArray(const std::vector<uint8_t>& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so it is reset before LoadFromStream reads.
    m.SetPosition(0);
    LoadFromStream(m);
}

void TDataPacket::BuildXMLDocument(pugi::xml_document& doc) const {
    pugi::xml_node root = doc.append_child(XMLRootName().c_str());
    root.append_child(pugi::node_comment).set_value("Define by Corvalen");
    XMLEnCode(root);
}

std::string TDataPacket::GetXMLText() const {
    pugi::xml_document doc;
    BuildXMLDocument(doc);
    // Example result: the declaration, then the root element on the same line, and one CR LF at
    // the end.
    return kXmlDeclaration + Serialize(doc) + "\r\n";
}

void TDataPacket::SetXMLText(const std::string& text) {
    pugi::xml_document doc;
    // A parse failure is not reported: the packet is then left cleared.
    const pugi::xml_parse_result ok = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    Clear();
    if (!ok) return;
    const std::string root = XMLRootName();
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        // Only the first top-level element named XMLRootName is decoded. A document whose root has
        // another name leaves the packet cleared.
        if (n.type() == pugi::node_element && root == n.name()) {
            XMLDecode(n);
            return;
        }
    }
}

void TDataPacket::SaveToStreamXML(TStream& s) const {
    const std::string bytes = Utf8ToAnsi(GetXMLText());
    // The length prefix counts the converted bytes, which is what LoadFromStreamXML reads back.
    WriteInteger(s, static_cast<int32_t>(bytes.size()));
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TDataPacket::LoadFromStreamXML(TStream& s) {
    const int32_t n = ReadInteger(s);
    // A negative length, or one larger than what remains, raises EReadError before any buffer is
    // sized from it.
    if (n < 0 || n > s.Remaining()) throw EReadError();
    std::string bytes(static_cast<size_t>(n), '\0');
    s.ReadBuffer(bytes.data(), n);
    SetXMLText(AnsiToUtf8(bytes));
}

void TDataPacket::LoadFromXmlFile(TStream& s) {
    // The whole stream is read from its start, whatever its current position, and taken as ANSI
    // text.
    s.SetPosition(0);
    const int64_t n = s.Size();
    std::string bytes(static_cast<size_t>(n), '\0');
    s.ReadBuffer(bytes.data(), n);
    SetXMLText(AnsiToUtf8(bytes));
}

void TDataPacket::SaveToXMLFile(const std::string& fileName) const {
    const std::string bytes = Utf8ToAnsi(FileLines(GetXMLText()));
    SaveBytesAtomically(fileName, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TDataPacket::LoadFromXMLFile(const std::string& fileName) {
    const std::vector<uint8_t> raw = ReadFileBytes(fileName);
    const std::string bytes(raw.begin(), raw.end());
    std::string text;
    // A UTF-8 byte order mark is stripped and the rest is taken as UTF-8. A UTF-16 mark selects
    // the byte order, and anything else is treated as ANSI.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
        const bool little = bytes[0] == '\xFF';
        std::u16string u;
        // Units are assembled after the two-byte mark, and an odd trailing byte is dropped.
        // Example: little-endian bytes 41 00 give 0x0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<uint8_t>(bytes[little ? i : i + 1]);
            const auto hi = static_cast<uint8_t>(bytes[little ? i + 1 : i]);
            u += static_cast<char16_t>(lo | hi << 8);
        }
        text = Utf16ToUtf8(u);
    } else {
        text = AnsiToUtf8(bytes);
    }
    SetXMLText(text);
}

void TDataPacket::SaveToXmlFileEx(const std::string& fileName, bool format, const std::string& encoding) const {
    // An empty encoding means gb2312. Names are matched without case, and anything but utf-8, gbk
    // or gb2312 throws before a file is touched.
    const std::string enc = encoding.empty() ? "gb2312" : encoding;
    const bool utf8 = AsciiSameText(enc, "utf-8");
    if (!utf8 && !AsciiSameText(enc, "gbk") && !AsciiSameText(enc, "gb2312")) throw Exception("不支持的格式: " + enc);

    pugi::xml_document doc;
    BuildXMLDocument(doc);
    if (format) XmlFormat(doc.document_element());
    std::string text = "<?xml version=\"1.0\" encoding=\"" + enc + "\"?>";
    // Only formatted output breaks the line after the declaration; unformatted output keeps the
    // root on that line, as GetXMLText does.
    if (format) text += "\r\n";
    text += Serialize(doc);
    text = FileLines(text);
    // UTF-8 files get a byte order mark. gbk and gb2312 both go through the same Utf8ToAnsi
    // conversion, so the declared name does not change the bytes.
    if (utf8)
        text = "\xEF\xBB\xBF" + text;
    else
        text = Utf8ToAnsi(text);
    SaveBytesAtomically(fileName, text.data(), static_cast<int64_t>(text.size()));
}

void TDataPacket::XmlFormat(pugi::xml_node node) {
    XmlTraverseNode(nullptr, node, "");
}

void TDataPacket::XmlTraverseNode(pugi::xml_document*, pugi::xml_node node, const std::string& indent) {
    bool hadElement = false;
    for (pugi::xml_node child = node.first_child(); child;) {
        // The next sibling is fetched first, so the loop walks only the original children.
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element) {
            hadElement = true;
            // Example: at the top level indent is "", so each child element is preceded by CR LF
            // and one tab, and its own children by CR LF and two tabs.
            node.insert_child_before(pugi::node_pcdata, child).set_value(("\r\n" + indent + "\t").c_str());
            XmlTraverseNode(nullptr, child, indent + "\t");
        }
        child = next;
    }
    // The closing break goes only after element children, so an element holding just text stays on
    // one line.
    if (node.type() == pugi::node_element && hadElement)
        node.append_child(pugi::node_pcdata).set_value(("\r\n" + indent).c_str());
}

// ---- TDataPacketEnumerator

bool TDataPacketEnumerator::MoveNext() {
    // FIndex starts at -1, so the first MoveNext goes to item 0. On an empty list Count() - 1 is
    // -1 and it returns false at once.
    if (FIndex < FList->Count() - 1) {
        ++FIndex;
        return true;
    }
    return false;
}

TDataPacket* TDataPacketEnumerator::Current() const {
    return FList->GetItem(FIndex);
}

// ---- TDataList

void TDataList::SetMaxID(int32_t value) {
    // Example: SetMaxID(5) with item IDs 3 and 9 stores 9, so it never goes below an existing
    // item's ID.
    for (int i = 0; i < GetCount(); ++i) value = std::max(value, GetItem(i)->ID());
    FMaxID = value;
}

std::unique_ptr<TDataPacket> TDataList::Extract(TDataPacket*) {
    return nullptr;
}

void TDataList::NumberItem(TDataPacket* item) {
    if (FAutoGenID) {
        // Each numbered item gets the next value after FMaxID. Without AutoGenID the item keeps
        // its own ID and FMaxID is untouched.
        ++FMaxID;
        item->SetID(FMaxID);
    }
}

int TDataList::Add(std::unique_ptr<TDataPacket> item) {
    NumberItem(item.get());
    return AddItem(std::move(item));
}

TDataPacket* TDataList::AddNew() {
    if (!FNewRecordClass) return nullptr;
    auto item = FNewRecordClass->Create();
    TDataPacket* raw = item.get();
    // raw stays valid after the move because the list now owns the object.
    Add(std::move(item));
    return raw;
}

void TDataList::Insert(int index, std::unique_ptr<TDataPacket> item) {
    NumberItem(item.get());
    InsertItem(index, std::move(item));
}

void TDataList::AppendFrom(const TDataList* sou) {
    if (!sou) return;
    for (int i = 0; i < sou->GetCount(); ++i) {
        const TDataPacket* src = sou->GetItem(i);
        // Each copy keeps the item's concrete class and goes through Add, so with AutoGenID it is
        // renumbered instead of keeping the source's ID.
        auto copy = src->ClassType()->Create();
        copy->AssignFrom(src);
        Add(std::move(copy));
    }
}

std::unique_ptr<TDataPacket> TDataList::NewItemForLoad() const {
    if (!FNewRecordClass) throw EReadError();
    return FNewRecordClass->Create();
}

void TDataList::SaveToStream(TStream& s) const {
    // Layout: packet header, MaxID, item count, then each item's stream form. Loading creates
    // every item as NewRecordClass, whatever class saved it.
    TDataPacket::SaveToStream(s);
    WriteInteger(s, FMaxID);
    WriteInteger(s, GetCount());
    for (int i = 0; i < GetCount(); ++i) GetItem(i)->SaveToStream(s);
}

void TDataList::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    ClearItems();
    FMaxID = ReadInteger(s);
    const int32_t n = ReadInteger(s);
    // Items are read one by one: a forged count ends at the stream's end.
    for (int32_t i = 0; i < n; ++i) {
        auto item = NewItemForLoad();
        item->LoadFromStream(s);
        // AddItem, not Add, keeps the loaded IDs and MaxID as stored.
        AddItem(std::move(item));
    }
}

void TDataList::AssignFrom(const TDataPacket* sou) {
    if (const auto* list = dynamic_cast<const TDataList*>(sou)) {
        // Copying a list onto itself is skipped; ClearItems would otherwise empty the source
        // before it is read.
        if (list != this) {
            ClearItems();
            FMaxID = list->FMaxID;
            for (int i = 0; i < list->GetCount(); ++i) {
                const TDataPacket* src = list->GetItem(i);
                auto copy = src->ClassType()->Create();
                copy->AssignFrom(src);
                // AddItem copies IDs as they are, even with AutoGenID. Inside CloneFrom each item
                // also gets its source's identifier.
                AddItem(std::move(copy));
            }
        }
    }
    // A source that is not a list still gives its ID and status.
    TDataPacket::AssignFrom(sou);
}

void TDataList::Clear() {
    TDataPacket::Clear();
    FMaxID = 0;
    ClearItems();
}

void TDataList::WriteListXML(pugi::xml_node node, int start, int len) const {
    XmlWriteInteger(node, "MaxID", FMaxID);
    pugi::xml_node container = XmlAddNode(node, "FDataList");
    const int count = GetCount();
    start = std::max(start, 0);
    // Example: 10 items, start 8, len 5 writes items 8 and 9. A negative len writes to the end,
    // and the sum is taken in 64 bits so a large len cannot overflow.
    const int end = len < 0 ? count : static_cast<int>(std::min<int64_t>(int64_t(start) + len, count));
    for (int i = start; i < end; ++i) {
        const TDataPacket* item = GetItem(i);
        // Elements are named after each item's class, but XMLDecode creates NewRecordClass items
        // whatever the name.
        item->XMLEnCode(XmlAddNode(container, item->ClassName()));
    }
}

void TDataList::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    WriteListXML(node, 0, -1);
}

void TDataList::XMLEnCodeEx(pugi::xml_node node, int start, int len) const {
    // Unlike XMLEnCode, this range form writes no packet header (ID, status, identifier).
    WriteListXML(node, start, len);
}

void TDataList::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    ClearItems();
    FMaxID = XmlReadInteger(node, "MaxID");
    pugi::xml_node container = XmlFindNode(node, "FDataList");
    // Without the FDataList element or a NewRecordClass, the list stays empty after the header
    // fields are read.
    if (!container || !FNewRecordClass) return;
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        auto item = FNewRecordClass->Create();
        item->XMLDecode(c);
        AddItem(std::move(item));
    }
}

// ---- TNorDataList

TNorDataList::~TNorDataList() {
    Clear();
}

TDataPacket* TNorDataList::GetItem(int index) const {
    // A bad index throws EListError carrying that index instead of reaching the vector.
    if (index < 0 || index >= GetCount()) throw EListError(index);
    return FList[static_cast<size_t>(index)].get();
}

int TNorDataList::AddItem(std::unique_ptr<TDataPacket> item) {
    FList.push_back(std::move(item));
    return GetCount() - 1;
}

void TNorDataList::InsertItem(int index, std::unique_ptr<TDataPacket> item) {
    if (index < 0 || index > GetCount()) throw EListError(index);
    // An index equal to the count is allowed and appends.
    FList.insert(FList.begin() + index, std::move(item));
}

void TNorDataList::Delete(int index) {
    if (index < 0 || index >= GetCount()) throw EListError(index);
    FList.erase(FList.begin() + index);
}

void TNorDataList::UpdateItem(TDataPacket* item) {
    // Ownership is taken only when item is not already in the list; an item already there is left
    // as it is.
    if (IndexOf(item) < 0) Add(std::unique_ptr<TDataPacket>(item));
}

int TNorDataList::IndexOf(const TDataPacket* item) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == item) return static_cast<int>(i);
    return -1;
}

void TNorDataList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    if (curIndex < 0 || curIndex >= GetCount()) throw EListError(curIndex);
    // Both indexes must be existing positions. Example: moving 0 to 2 in [A,B,C] removes A, then
    // inserts it at 2, giving [B,C,A].
    if (newIndex < 0 || newIndex >= GetCount()) throw EListError(newIndex);
    auto item = std::move(FList[static_cast<size_t>(curIndex)]);
    FList.erase(FList.begin() + curIndex);
    FList.insert(FList.begin() + newIndex, std::move(item));
}

int TNorDataList::Remove(TDataPacket* item) {
    const int index = IndexOf(item);
    // A found item is destroyed by its owning pointer when erased; an item not in the list is
    // deleted directly.
    if (index >= 0)
        FList.erase(FList.begin() + index);
    else
        delete item;
    return index;
}

std::unique_ptr<TDataPacket> TNorDataList::Extract(TDataPacket* item) {
    const int index = IndexOf(item);
    if (index < 0) return nullptr;
    auto out = std::move(FList[static_cast<size_t>(index)]);
    FList.erase(FList.begin() + index);
    return out;
}

void TNorDataList::Sort(const TListSortCompare& compare) {
    // Ordering uses only compare(a, b) < 0, and std::sort is not stable, so items that compare
    // equal may change order.
    std::sort(FList.begin(), FList.end(),
              [&](const auto& a, const auto& b) { return compare(a.get(), b.get()) < 0; });
}

TDataPacket* TNorDataList::FindItemByID(int32_t id) const {
    for (const auto& p : FList)
        if (p->ID() == id) return p.get();
    return nullptr;
}
