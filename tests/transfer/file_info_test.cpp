/*
 * Checks the file-info record: how the size of its block map follows from file size and block
 * size, and round trips through its binary stream form and its XML text. Copying with AssignFrom
 * and Clear are checked as well. Fill sets every field and marks block 1, so that a block map lost
 * in a round trip shows up.
 */
#include "foundation/packets/kv_exception.h"
#include "transfer/file_info.h"

#include <gtest/gtest.h>

namespace {

void Fill(TFileInfo& info) {
    info.SetID(4);
    info.SetSize(300000);
    info.SetHashCode("0123456789abcdef0123456789abcdef");
    info.SetBlockSize(131072);
    info.SetFinished(false);
    info.SetBlockinfoSize(false);
    info.BlockInfo().SetBit(1, true);
}

// Compares each field that the stream and XML forms carry, with the block map compared by value.
void ExpectSame(const TFileInfo& a, const TFileInfo& b) {
    EXPECT_EQ(a.ID(), b.ID());
    EXPECT_EQ(a.Size(), b.Size());
    EXPECT_EQ(a.HashCode(), b.HashCode());
    EXPECT_EQ(a.BlockSize(), b.BlockSize());
    EXPECT_EQ(a.Finished(), b.Finished());
    EXPECT_TRUE(a.BlockInfo() == b.BlockInfo());
}

// SetBlockinfoSize(true) sizes the map to the number of blocks, rounded up, with every bit set, so
// OpenBit equals the count. For example, 300000 bytes at 131072 per block is two full blocks plus
// a remainder, giving 3. With false, OpenBit drops to 0.
TEST(FileInfo, BlockCountFollowsSizeAndBlockSize) {
    struct Case {
        int64_t size;
        int32_t blockSize;
        int32_t blocks;
    } cases[] = {{0, 131072, 0}, {1, 131072, 1}, {131072, 131072, 1}, {131073, 131072, 2}, {300000, 131072, 3}};
    for (const auto& c : cases) {
        TFileInfo info;
        info.SetSize(c.size);
        info.SetBlockSize(c.blockSize);
        info.SetBlockinfoSize(true);
        EXPECT_EQ(info.BlockInfo().Size(), c.blocks) << c.size;
        EXPECT_EQ(info.BlockInfo().OpenBit(), c.blocks);
        info.SetBlockinfoSize(false);
        EXPECT_EQ(info.BlockInfo().OpenBit(), 0);
    }
    TFileInfo bad;
    bad.SetSize(10);
    EXPECT_THROW(bad.SetBlockinfoSize(true), KvException); // block size 0
    bad.SetBlockSize(1);
    bad.SetSize(int64_t(INT32_MAX) + 1);
    EXPECT_THROW(bad.SetBlockinfoSize(true), KvException); // more blocks than a map holds
}

TEST(FileInfo, StreamFormRoundTrips) {
    TFileInfo info;
    Fill(info);
    TMemoryStream m;
    info.SaveToStream(m);
    // Header 14, size 8, text 2 + 32 + 1, block size 4, flag 1, map 4 + 4.
    EXPECT_EQ(m.Size(), 14 + 8 + 35 + 4 + 1 + 8);
    EXPECT_EQ(m.Bytes()[14 + 8 + 35 + 4], 0); // Finished as one byte
    m.SetPosition(0);
    TFileInfo back;
    back.LoadFromStream(m);
    ExpectSame(info, back);
    // Ending at the stream's end shows the loader consumed exactly the bytes the saver wrote.
    EXPECT_EQ(m.Position(), m.Size());
}

TEST(FileInfo, XmlFormRoundTrips) {
    TFileInfo info;
    Fill(info);
    info.SetFinished(true);
    // The XML holds one element per field, with Finished spelled TRUE and the block map as one
    // text element.
    const std::string xml = info.GetXMLText();
    for (const char* element : {"<Size>300000</Size>", "<HashCode>0123456789abcdef0123456789abcdef</HashCode>",
                                "<BlockSize>131072</BlockSize>", "<Finished>TRUE</Finished>",
                                "<BlockInfo>00000003AgAAAA==</BlockInfo>"})
        EXPECT_NE(xml.find(element), std::string::npos) << element;
    TFileInfo back;
    back.SetXMLText(xml);
    ExpectSame(info, back);
}

TEST(FileInfo, AssignFromAndClear) {
    TFileInfo info;
    Fill(info);
    TFileInfo copy;
    // AssignFrom takes a pointer to the source and copies each field, including a separate block
    // map.
    copy.AssignFrom(&info);
    ExpectSame(info, copy);
    copy.BlockInfo().SetBit(0, true); // its own map, not shared
    EXPECT_FALSE(info.BlockInfo().GetBit(0));

    // Clear zeroes both sizes, empties the hash text and leaves a map with no bits.
    copy.Clear();
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_EQ(copy.HashCode(), "");
    EXPECT_EQ(copy.BlockSize(), 0);
    EXPECT_EQ(copy.BlockInfo().Size(), 0);
}

} // namespace
