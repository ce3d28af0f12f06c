/*
 * Tests the job list and its job records: the binary save and load round trip, reading records
 * from the older 1001 version, the exact bytes of an empty list and of its identifier, lookup by
 * name and by hash, copy and Clear semantics, the XML form, and loading files that have been cut
 * short or had bytes flipped. The binary tests write into a temporary folder through TempDirTest.
 * The other tests use plain TFileAttribs objects in memory. AddJob fills every stored field with
 * fixed values, so each comparison works against known numbers.
 */
#include "Client/Source/file_attrib.h"
#include "foundation/packets/stream_io.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using JobList = TempDirTest;

TFileAttrib* AddJob(TFileAttribs& jobs, const std::string& name, const std::string& host) {
    TFileAttrib* j = jobs.AddNewJob();
    j->SetFilename(name);
    // 123456789012 is larger than 2^32 (4294967296), so the round trip exercises the full 64-bit
    // size field.
    j->SetSize(123456789012LL);
    j->SetHashCode("0123456789abcdef0123456789abcdef");
    j->SetModiDate(EncodeDateTime({2024, 3, 1, 12, 30, 5}));
    j->SetHost(host);
    return j;
}

TEST_F(JobList, ChinesePathsRoundTripExactly) {
    TFileAttribs jobs;
    TFileAttrib* a = AddJob(jobs, "/图纸/一层 平面.dwg", "10.0.0.5");
    a->SetIsUploaded(true);
    a->SetInPause(true);
    // A comma in the path and an empty host check that neither one breaks the record layout.
    AddJob(jobs, "/b/c,d.dwg", "");
    const std::string f = Path(kActiveFilesName);
    jobs.SaveToFile(f);

    TFileAttribs back;
    back.LoadFromFile(f);
    ASSERT_EQ(back.Count(), 2);
    const TFileAttrib* b = back.Items(0);
    EXPECT_EQ(b->Filename(), "/图纸/一层 平面.dwg");
    EXPECT_EQ(b->Size(), 123456789012LL);
    EXPECT_EQ(b->HashCode(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b->ModiDate(), a->ModiDate());
    EXPECT_EQ(b->Host(), "10.0.0.5");
    EXPECT_TRUE(b->IsUploaded());
    EXPECT_TRUE(b->InPause());
    EXPECT_FALSE(b->InUpload());
    // SetIsUploaded sets bit 8, since the XML test below shows 256 for it, so bit 12 here comes
    // from SetInPause.
    EXPECT_EQ(b->DataStatus(), (1 << 8) | (1 << 12));
    // Records are written as version 1002, so a reloaded record reports 1002.
    EXPECT_EQ(b->LoadVersion(), 1002);
    EXPECT_EQ(back.Items(1)->Filename(), "/b/c,d.dwg");
    // The path is stored in code page 936.
    EXPECT_NE(ReadAll(f).find(Utf8ToAnsi("一层 平面")), std::string::npos);

    back.SaveToFile(Path("again.db"));
    // Saving the reloaded list again gives byte-identical output, so no field is lost or altered
    // in the round trip.
    EXPECT_EQ(ReadAll(Path("again.db")), ReadAll(f));
}

TEST_F(JobList, OlderRecordsLoadWithEmptyHosts) {
    // A list of one job written with record version 1001, which had no host.
    TMemoryStream m;
    // The list header is the int 1000, two zero ints and a zero word, which makes 14 bytes,
    // followed by MaxID and count for a total of 22 bytes.
    for (int32_t v : {1000, 0, 0}) WriteInteger(m, v);
    WriteWord(m, 0);
    WriteInteger(m, 0); // MaxID
    WriteInteger(m, 1); // count
    // The record header carries version 1001, two ints and a status of bit 9, which the check
    // below reads back as finished.
    for (int32_t v : {1001, 0, 1 << 9}) WriteInteger(m, v);
    WriteWord(m, 0);
    WriteString(m, "/old.dwg");
    WriteInt64(m, 10);
    WriteString(m, "ffff");
    WriteInteger(m, 0);
    WriteString(m, "");
    WriteString(m, "");
    WriteDouble(m, 0);
    WriteInteger(m, 0);
    m.SaveToFile(Path("old.db"));

    TFileAttribs jobs;
    // The job added before loading is stale and is expected to be gone afterwards, since the load
    // replaces the list.
    AddJob(jobs, "/x.dwg", "stale");
    jobs.LoadFromFile(Path("old.db"));
    ASSERT_EQ(jobs.Count(), 1);
    EXPECT_EQ(jobs.Items(0)->Host(), "");
    EXPECT_TRUE(jobs.Items(0)->IsFinished());
    EXPECT_EQ(jobs.Items(0)->LoadVersion(), 1001);

    // Saved again, the record is version 1002 with an empty host field.
    jobs.SaveToFile(Path("new.db"));
    const std::string bytes = ReadAll(Path("new.db"));
    // The only difference is the empty host field added to the rewritten record, and it costs two
    // bytes.
    EXPECT_EQ(bytes.size(), ReadAll(Path("old.db")).size() + 2);
    // Offset 22 is the first record, just past the 22-byte list header, and its version 1002 is
    // 0x03EA in little-endian order.
    EXPECT_EQ(bytes.substr(22, 4), std::string("\xEA\x03\x00\x00", 4));
}

TEST_F(JobList, EmptyListAndTheListIdentifier) {
    TFileAttribs jobs;
    jobs.SaveToFile(Path("e.db"));
    // This is the 22-byte header alone: version 1000 (0x03E8), zero ints and word, MaxID 0 and
    // count 0.
    EXPECT_EQ(ReadAll(Path("e.db")), std::string("\xE8\x03\0\0\0\0\0\0\0\0\0\0\0\0" "\0\0\0\0" "\0\0\0\0", 22));

    // A list that carries an identifier (as the older release's lists do)
    // keeps it through a load and a save.
    jobs.UniqIDStr();
    jobs.SaveToFile(Path("u.db"));
    TFileAttribs back;
    back.LoadFromFile(Path("u.db"));
    ASSERT_NE(back.PUniqID(), nullptr);
    EXPECT_EQ(*back.PUniqID(), *jobs.PUniqID());
    back.SaveToFile(Path("u2.db"));
    EXPECT_EQ(ReadAll(Path("u2.db")), ReadAll(Path("u.db")));
}

TEST(Jobs, FindComparesAsciiLettersWithoutCase) {
    TFileAttribs jobs;
    AddJob(jobs, "/Data/图纸A.DWG", "");
    // Only ASCII letters are folded: changing a Chinese character, or adding a trailing space,
    // makes the lookup fail.
    EXPECT_NE(jobs.Find("/data/图纸a.dwg"), nullptr);
    EXPECT_EQ(jobs.Find("/data/图表a.dwg"), nullptr);
    EXPECT_EQ(jobs.Find("/Data/图纸A.DWG "), nullptr);
    // Hash lookup ignores the case of the hex digits as well.
    EXPECT_NE(jobs.FindHash("0123456789ABCDEF0123456789ABCDEF"), nullptr);
    // EnmuItems returns 1 here, for the single job whose size is positive.
    EXPECT_EQ(jobs.EnmuItems([](TFileAttrib* j) { return j->Size() > 0; }), 1);
}

TEST(Jobs, ClearKeepsFlagsAndCopiesKeepTheirFields) {
    TFileAttribs jobs;
    TFileAttrib* j = AddJob(jobs, "/a.dwg", "h");
    j->SetIsBlack(true);
    j->SetIsFinished(true);
    j->SetTryCount(3);
    j->SetProgress(0.5);
    auto copy = j->NewCopy();
    auto* c = static_cast<TFileAttrib*>(copy.get());
    EXPECT_EQ(c->Host(), "h");
    EXPECT_TRUE(c->IsBlack());
    EXPECT_EQ(c->TryCount(), 0); // not copied
    // Progress is also reset to 0 in the copy, while Host and the black flag carry over.
    EXPECT_EQ(c->Progress(), 0);
    const TDateTime modi = j->ModiDate();
    // Clear empties the name and the size and resets the try count, but keeps ModiDate and the
    // status flags.
    j->Clear();
    EXPECT_EQ(j->Filename(), "");
    EXPECT_EQ(j->Size(), 0);
    EXPECT_EQ(j->TryCount(), 0);
    EXPECT_EQ(j->ModiDate(), modi);
    EXPECT_TRUE(j->IsBlack());
    EXPECT_TRUE(j->IsFinished());
}

TEST(Jobs, XmlFormNamesEveryFieldInOrder) {
    TFileAttribs jobs;
    TFileAttrib* j = AddJob(jobs, "/a&b.dwg", "srv");
    j->SetIsUploaded(true);
    const std::string xml = jobs.GetXMLText();
    // Elements appear in record order and & is escaped. The date is written without zero padding
    // for month and day, but with padding for seconds.
    EXPECT_NE(xml.find("<FDataList><TFileAttrib><DataStatus>256</DataStatus><Filename>/a&amp;b.dwg</Filename>"
                       "<Size>123456789012</Size><HashCode>0123456789abcdef0123456789abcdef</HashCode>"
                       "<ModiDate>2024-3-1 12:30:05</ModiDate><Host>srv</Host></TFileAttrib></FDataList>"),
              std::string::npos)
        << xml;
    TFileAttribs back;
    // Parsing the text produced above restores the name with & unescaped, the host, and the
    // uploaded bit.
    back.SetXMLText(xml);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Items(0)->Filename(), "/a&b.dwg");
    EXPECT_EQ(back.Items(0)->Host(), "srv");
    EXPECT_TRUE(back.Items(0)->IsUploaded());
}

// Damaged job lists: every truncation and many bit flips either load or fail
// with an error, never crash (the sanitizer build runs this too).
TEST_F(JobList, DamagedFilesFailCleanly) {
    TFileAttribs jobs;
    for (int i = 0; i < 3; ++i) AddJob(jobs, "/图纸/" + std::to_string(i) + ".dwg", "host");
    jobs.SaveToFile(Path("good.db"));
    const std::string good = ReadAll(Path("good.db"));

    auto tryLoad = [&](const std::string& bytes) {
        WriteAll(Path("bad.db"), bytes);
        TFileAttribs t;
        try {
            t.LoadFromFile(Path("bad.db"));
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    // Every cut from 0 bytes up to one byte short of the whole file must raise an Exception
    // instead of loading.
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(tryLoad(good.substr(0, cut))) << cut;
    std::mt19937 rng(1234);
    for (size_t pos = 0; pos < good.size(); ++pos) {
        std::string bad = good;
        // Each byte has one randomly chosen bit flipped; with the fixed seed the run is
        // repeatable. Whether the load succeeds is ignored, because only the absence of a crash is
        // tested.
        bad[pos] = static_cast<char>(bad[pos] ^ (1 << (rng() % 8)));
        tryLoad(bad);
        // Setting the same byte to 0xFF reaches large length and count values that a single bit
        // flip may not produce.
        bad[pos] = static_cast<char>(0xFF);
        tryLoad(bad);
    }
}

} // namespace
