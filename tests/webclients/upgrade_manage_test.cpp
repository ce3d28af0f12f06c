/*
 * Tests the two-layer parameter encoding of upgrade requests, and tests TUpgradeManageSvr against
 * the reference service, which serves a temporary folder of files named in a manifest. The
 * UpgradeManage fixture writes the files and the manifest in SetUp, starts the service with that
 * folder as UpgradeRoot, and deletes everything in TearDown. The tests check the exact request
 * bodies, which files are offered for a class and version, whether file pieces join back into the
 * file, and whether files the manifest does not name are refused. The failure tests use a closed
 * port and a raw server that always answers with an error record, showing which operations return
 * a code and which raise.
 */
#include "foundation/envelope/en_data_packet.h"
#include "peers/websvc/upgrade_manager.h"
#include "platform/errors.h"
#include "test_peers.h"
#include "transfer/md5.h"
#include "webclients/form_body.h"
#include "webclients/upgrade_manage_svr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

const std::string kLibClass = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xBA\x93";              // 中文库
const std::string kNotes = "\xE5\x8D\x87\xE7\xBA\xA7\xE8\xAF\xB4\xE6\x98\x8E.chm"; // 升级说明.chm

// Fills n bytes from an mt19937 seeded with seed, so a seed gives the same content on every run
// and different seeds give different files.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Reads the whole file as binary; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of what call raises; "(no error)" when it raises nothing.
std::string RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(ParamValue, SecondEncodingAndItsInverse) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"!$'()*-.@_", "!$'()*-.@_"},
        {"a b", "a+b"},
        {"\xE4\xB8\xAD", "%e4%b8%ad"},
        {"a+b&c=d%", "a%2bb%26c%3dd%25"},
        {"/\\~<>", "%2f%5c%7e%3c%3e"},
        {"", ""},
    };
    // EncodeParamValue keeps letters, digits and !$'()*-.@_, turns a blank into "+", and writes
    // every other byte as % with two lowercase hex digits. DecodeParamValue must undo each case.
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeParamValue(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(DecodeParamValue(c.encoded), c.plain) << c.encoded;
    }
    EXPECT_EQ(DecodeParamValue("%E4%B8%AD"), "\xE4\xB8\xAD"); // either letter case
    // "%zz" is not hex and "%4" is cut short, so the decoder leaves both as literal text.
    EXPECT_EQ(DecodeParamValue("100%zz%4"), "100%zz%4");      // no escape: kept
}

// The reference service with a folder of upgrade files.
class UpgradeManage : public WebSvcTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-upgrade-svc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        // FExe is kept so the joined pieces can be compared with it; 300000 bytes need three
        // pieces of 131072.
        FExe = RandomBytes(300000, 1);
        Put("Vexdraw/ExeUpData.zip", FExe);
        Put("Vexdraw/" + kNotes, RandomBytes(5000, 2));
        Put("Wurl/lib.dat", RandomBytes(70000, 3));
        Put("Old/old.dat", "old");
        Put("stated.dat", "stated");
        // This file lies one level above the root, outside the served folder, so a path that
        // climbs out can be shown to be refused. TearDown removes it separately.
        Put("../outside.dat", "secret");
        // The second manifest line has blanks around its fields and a forward-slash path, and a
        // blank line follows. The Evil, Missing and Stated lines cover a path that leaves the
        // folder, a file not on disk, and a stated digest.
        Put("manifest.txt", "# class|version|name|path[|md5]\n"
                            "Vexdraw|1.0.0.14|ExeUpData.zip|Vexdraw\\ExeUpData.zip\n"
                            "Vexdraw | 1.0.0.14 | " +
                                kNotes + " | Vexdraw/" + kNotes +
                                "\n"
                                "\n" +
                                kLibClass +
                                "|2.0|lib.dat|Wurl\\lib.dat\n"
                                "Vexdraw|1.0.0.12|old.dat|Old/old.dat\n"
                                "Evil|9.0|outside.dat|..\\outside.dat\n"
                                "Missing|9.0|gone.dat|gone.dat\n"
                                "Stated|1.0|stated.dat|stated.dat|0123456789abcdef0123456789ABCDEF\n");
        TWebSvcOptions options;
        options.UpgradeRoot = FRoot;
        StartService(options);
    }
    void TearDown() override {
        // The service is stopped before its folder is removed.
        FService.reset();
        std::filesystem::remove_all(FRoot);
        std::filesystem::remove(std::filesystem::path(FRoot).parent_path() / "outside.dat");
    }
    void Put(const std::string& name, const std::string& bytes) {
        const std::filesystem::path p = std::filesystem::path(FRoot) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Url() const { return BaseUrl() + kUpgradeManagePath; }
    // A new client on each call, held through the IUpgradeManageSvr interface.
    std::shared_ptr<IUpgradeManageSvr> Client() const {
        return std::make_shared<TUpgradeManageSvr>(Url(), 0, TProxySettings{});
    }
    // Collects the file names of a list in order, so an offer can be compared as one vector.
    static std::vector<std::string> Names(const TUpgradeFileList& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i)
            names.push_back(list.Items(i)->FileName());
        return names;
    }

    std::string FRoot;
    std::string FExe;
};

// Every field in its place: the marked ones encoded twice ("+" for a blank
// reaches the service, which decodes once more), the others escaped once.
TEST_F(UpgradeManage, FieldsReachTheServiceInTheirOrder) {
    const auto svr = Client();
    const std::string ip = "\xE4\xB8\xAD";
    // The UTF-8 bytes of ip are first encoded into %e4%b8%ad, and the % signs of that text are
    // then escaped as %25.
    const std::string ipTwice = "%25e4%25b8%25ad";
    const struct {
        const char* command;
        std::function<void()> call;
        std::string body;
    } cases[] = {
        {"GetUpgradeList",
         [&] {
             TUpgradeFileList l;
             // In this call userName is escaped once ("a b" becomes a%20b), while softName is
             // encoded twice ("n 1" becomes "n+1", then n%2B1).
             svr->GetUpgradeList("a b", ip, "K", "n 1", "Vexdraw", "1.0.0.13", l);
         },
         "userName=a%20b&userIp=" + ipTwice +
             "&UserKey=K&softName=n%2B1&softClassify=Vexdraw&softVersion=1.0.0.13&"},
        {"GetFileData",
         [&] {
             std::string d;
             // The field order differs between operations: GetFileData sends softClassify before
             // softName, and GetUpgradeList sends them the other way round.
             svr->GetFileData("a b", ip, "K", "Vexdraw", "n 1", "ExeUpData.zip", 0, 16, d);
         },
         "userName=a%20b&userIp=" + ipTwice +
             "&UserKey=K&softClassify=Vexdraw&softName=n%2B1&fileName=ExeUpData.zip&startPos=0&bytes=16&"},
        {"GetFileSize",
         [&] {
             int64_t n = 0;
             svr->GetFileSize("a b", ip, "K", "Vexdraw", "n 1", "ExeUpData.zip", n);
         },
         "userName=a%20b&userIp=" + ipTwice +
             "&UserKey=K&softName=n%2B1&softClassify=Vexdraw&fileName=ExeUpData.zip&"},
        {"GetFileHash",
         [&] {
             std::string h;
             svr->GetFileHash("a b", ip, "K", "Vexdraw", "n 1", "ExeUpData.zip", h);
         },
         "userName=a%20b&userIp=" + ipTwice +
             "&UserKey=K&softName=n%2B1&softClassify=Vexdraw&fileName=ExeUpData.zip&"},
        {"GetUpgradeListByParaList",
         [&] {
             TUpgradeFileParaList paras;
             TUpgradeFileList l;
             // In this operation userName is also encoded twice, so "a b" arrives as a%2Bb. The
             // empty paraList is sent as its XML text, encoded twice.
             svr->GetUpgradeListByParaList("a b", ip, "K", paras, l);
         },
         "userName=a%2Bb&userIp=" + ipTwice + "&UserKey=K&paraList=" +
             EncodeFormValue(EncodeParamValue(TUpgradeFileParaList().GetXMLText())) + "&"},
    };
    for (const auto& c : cases) {
        c.call();
        const TSeenRequest seen = LastSeen();
        // Each operation posts to its own command name under the upgrade manage path.
        EXPECT_EQ(seen.Path, std::string(kUpgradeManagePath) + "/" + c.command);
        EXPECT_EQ(seen.Body, c.body) << c.command;
    }
    // What the service's form decoding makes of the first call's fields.
    TUpgradeFileList l;
    svr->GetUpgradeList("a b", ip, "K", "n 1", "Vexdraw", "1.0.0.13", l);
    const TSeenRequest seen = LastSeen();
    EXPECT_EQ(seen.Param("userName"), "a b");
    // The service's form decoding removes only the outer layer, so a twice-encoded field still
    // holds the inner encoding, and DecodeParamValue removes that.
    EXPECT_EQ(seen.Param("softName"), "n+1");
    EXPECT_EQ(seen.Param("userIp"), "%e4%b8%ad");
    EXPECT_EQ(DecodeParamValue(seen.Param("userIp")), ip);
}

TEST_F(UpgradeManage, OffersNewerFilesOfTheInstalledClasses) {
    const auto svr = Client();
    TUpgradeFileList offer;
    EXPECT_EQ(svr->GetUpgradeList("", "", "", "", "vexdraw", "1.0.0.13", offer), 0);
    ASSERT_EQ(Names(offer), (std::vector<std::string>{"ExeUpData.zip", kNotes}));
    const TUpgradeFileRec* exe = offer.Items(0);
    EXPECT_EQ(exe->FileVersion(), "1.0.0.14");
    // Size and digest come from the file on disk, and RelativePath keeps the manifest's backslash.
    EXPECT_EQ(exe->FileSize(), 300000);
    EXPECT_EQ(exe->FileHash(), FileMD5(FRoot + "/Vexdraw/ExeUpData.zip"));
    EXPECT_EQ(exe->RelativePath(), "Vexdraw\\ExeUpData.zip");
    EXPECT_EQ(exe->SoftClassify(), "Vexdraw");

    TUpgradeFileList none;
    // An equal version is not newer, so nothing is offered.
    EXPECT_EQ(svr->GetUpgradeList("", "", "", "", "Vexdraw", "1.0.0.14", none), 0);
    EXPECT_EQ(none.Count(), 0);

    TUpgradeFileList lib;
    // Version 2.0 is newer than 1.9, so the library class offers lib.dat.
    EXPECT_EQ(svr->GetUpgradeList("", "", "", "", kLibClass, "1.9", lib), 0);
    EXPECT_EQ(Names(lib), std::vector<std::string>{"lib.dat"});

    TUpgradeFileParaList paras;
    // Vexdraw appears twice at different versions, which would repeat its files without merging.
    // Evil points outside the folder and Missing names a file not on disk.
    for (const auto& [cls, ver] : {std::pair<std::string, std::string>{"Vexdraw", "1.0.0.13"},
                                   {kLibClass, "1.0"},
                                   {"Vexdraw", "1.0.0.11"},
                                   {"Evil", "0"},
                                   {"Missing", "0"}}) {
        auto p = std::make_unique<TUpgradeFilePara>();
        p->SetSoftClassify(cls);
        p->SetSoftVersion(ver);
        paras.Add(std::move(p));
    }
    TUpgradeFileList all;
    EXPECT_EQ(svr->GetUpgradeListByParaList("", "", "@@00A1B2C3D4E5F6", paras, all), 0);
    // Each file once; nothing outside the folder, nothing missing.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"ExeUpData.zip", kNotes, "lib.dat", "old.dat"}));

    TUpgradeFileList one;
    // A single para, the library class at 1.0, gives lib.dat alone.
    EXPECT_EQ(svr->GetUpgradeListByPara(*paras.Items(1), one), 0);
    EXPECT_EQ(Names(one), std::vector<std::string>{"lib.dat"});
}

// Pieces come as envelope code text; joined they are the file.
TEST_F(UpgradeManage, PiecesSizesAndDigests) {
    const auto svr = Client();
    int64_t size = 0;
    // The same file is found by a forward-slash path in GetFileSize and by a backslash path in
    // GetFileHash.
    EXPECT_EQ(svr->GetFileSize("", "", "", "Vexdraw", "", "Vexdraw/ExeUpData.zip", size), 0);
    EXPECT_EQ(size, 300000);
    std::string hash;
    EXPECT_EQ(svr->GetFileHash("", "", "", "Vexdraw", "", "Vexdraw\\ExeUpData.zip", hash), 0);
    EXPECT_EQ(hash, FileMD5(FRoot + "/Vexdraw/ExeUpData.zip"));

    std::string joined, piece;
    // Three requests, at 0, 131072 and 262144; the last asks past the end and gets the remaining
    // 37856 bytes.
    for (int32_t pos = 0; pos < 300000; pos += 131072) {
        ASSERT_EQ(svr->GetFileData("", "", "", "Vexdraw", "", "Vexdraw\\ExeUpData.zip", pos, 131072, piece),
                  0);
        joined += DecodeEnStr("", piece);
    }
    EXPECT_EQ(joined, FExe);
    // A start exactly at the end succeeds and gives an empty piece.
    EXPECT_EQ(svr->GetFileData("", "", "", "Vexdraw", "", "Vexdraw\\ExeUpData.zip", 300000, 10, piece), 0);
    EXPECT_EQ(piece, "");

    // The ByPara forms find the file from its class and file name alone, here lib.dat stored under
    // Wurl.
    TUpgradeFilePara para;
    para.SetSoftClassify(kLibClass);
    para.SetFileName("lib.dat");
    EXPECT_EQ(svr->GetFileSizeByPara(para, size), 0);
    EXPECT_EQ(size, 70000);
    EXPECT_EQ(svr->GetFileHashByPara(para, hash), 0);
    EXPECT_EQ(hash, FileMD5(FRoot + "/Wurl/lib.dat"));
    // Asking for 100 bytes from 10 before the end gives the last 10 bytes.
    EXPECT_EQ(svr->GetFileDataByPara(para, 69990, 100, piece), 0);
    EXPECT_EQ(DecodeEnStr("", piece), ReadAll(FRoot + "/Wurl/lib.dat").substr(69990));

    // A stated digest is announced as it is.
    EXPECT_EQ(svr->GetFileHash("", "", "", "Stated", "", "stated.dat", hash), 0);
    // The digest is returned as written in the manifest, mixed letter case included.
    EXPECT_EQ(hash, "0123456789abcdef0123456789ABCDEF");
}

TEST_F(UpgradeManage, ServesOnlyWhatTheManifestNames) {
    const auto svr = Client();
    std::string hash;
    // Four refused requests: the manifest entry whose path leaves the folder, a direct ../ path,
    // the manifest file itself, and a real file asked for under the wrong class.
    for (const auto& [cls, name] : {std::pair<std::string, std::string>{"Evil", "..\\outside.dat"},
                                    {"", "../outside.dat"},
                                    {"", "manifest.txt"},
                                    {kLibClass, "ExeUpData.zip"}}) {
        // GetFileHash raises a 404 record that names the file, while GetFileData returns 0 and
        // clears the stale piece.
        EXPECT_EQ(RaisedBy([&] { svr->GetFileHash("", "", "", cls, "", name, hash); }),
                  "404\r\n没有这个文件：" + name);
        std::string piece = "stale";
        EXPECT_EQ(svr->GetFileData("", "", "", cls, "", name, 0, 100, piece), 0) << name;
        EXPECT_EQ(piece, "") << name;
    }
    std::string piece;
    EXPECT_EQ(RaisedBy([&] {
                  TUpgradeFilePara para;
                  para.SetFileName("ExeUpData.zip");
                  // A negative startPos raises a 400 record.
                  svr->GetFileDataByPara(para, -1, 10, piece);
              }),
              "400\r\nstartPos 和 bytes 须为非负整数");
}

// The operations that raise whatever goes wrong.
std::vector<std::function<void()>> AlwaysRaising(TUpgradeManageSvr& svr, TUpgradeFileList& list) {
    // One default para, made static so the lambdas can still use it after this function returns.
    static const TUpgradeFilePara para;
    return {
        [&svr] {
            std::string text;
            svr.GetFileHash("", "", "", "Vexdraw", "", "a", text);
        },
        [&svr, &list] { svr.GetUpgradeListByPara(para, list); },
        [&svr] {
            std::string text;
            svr.GetFileDataByPara(para, 0, 10, text);
        },
        [&svr] {
            int64_t size = 0;
            svr.GetFileSizeByPara(para, size);
        },
        [&svr] {
            std::string text;
            svr.GetFileHashByPara(para, text);
        },
    };
}

// Each operation's own failure rule, with no service at all.
TEST(UpgradeManageFailures, UnreachableService) {
    // A closed port makes every call fail before any service answers.
    TUpgradeManageSvr svr("http://127.0.0.1:" + std::to_string(ClosedPort()) + kUpgradeManagePath, 0,
                          TProxySettings{});
    TUpgradeFileList list;
    list.Add(std::make_unique<TUpgradeFileRec>());
    // GetUpgradeList returns -1 and leaves the list as it was, with its one record.
    EXPECT_EQ(svr.GetUpgradeList("", "", "", "", "Vexdraw", "1.0", list), -1);
    EXPECT_EQ(list.Count(), 1);
    std::string data = "stale";
    // GetFileData returns -1 and empties data, while GetFileSize returns -1 and leaves size
    // untouched.
    EXPECT_EQ(svr.GetFileData("", "", "", "Vexdraw", "", "a", 0, 10, data), -1);
    EXPECT_EQ(data, "");
    int64_t size = 42;
    EXPECT_EQ(svr.GetFileSize("", "", "", "Vexdraw", "", "a", size), -1);
    EXPECT_EQ(size, 42);
    const TUpgradeFileParaList paras;
    // Here GetUpgradeListByParaList returns -1; the five operations below raise "操作失败".
    EXPECT_EQ(svr.GetUpgradeListByParaList("", "", "", paras, list), -1);
    for (const auto& call : AlwaysRaising(svr, list))
        EXPECT_EQ(RaisedBy(call), "操作失败");
}

// A service error record: dropped by the three lenient operations, passed
// on by the others.
TEST(UpgradeManageFailures, ServiceErrorRecord) {
    TRawServer raw([](const std::string&) {
        // Every request gets the same error record, with code E1 and message "bad".
        return HttpAnswer("<?xml version=\"1.0\"?><Error_Result Code=\"E1\"><Msg>bad</Msg></Error_Result>");
    });
    TUpgradeManageSvr svr("http://127.0.0.1:" + std::to_string(raw.Port()) + kUpgradeManagePath, 0,
                          TProxySettings{});
    TUpgradeFileList list;
    list.Add(std::make_unique<TUpgradeFileRec>());
    list.Items(0)->SetFileName("kept");
    // The lenient operations return 0: the list keeps its record, data is emptied and size stays
    // 42.
    EXPECT_EQ(svr.GetUpgradeList("", "", "", "", "Vexdraw", "1.0", list), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->FileName(), "kept");
    std::string data = "stale";
    EXPECT_EQ(svr.GetFileData("", "", "", "Vexdraw", "", "a", 0, 10, data), 0);
    EXPECT_EQ(data, "");
    int64_t size = 42;
    EXPECT_EQ(svr.GetFileSize("", "", "", "Vexdraw", "", "a", size), 0);
    EXPECT_EQ(size, 42);

    const TUpgradeFileParaList paras;
    std::vector<std::function<void()>> raising = AlwaysRaising(svr, list);
    // On a service error record GetUpgradeListByParaList raises, though an unreachable service
    // made it return -1.
    raising.push_back([&] { svr.GetUpgradeListByParaList("", "", "", paras, list); });
    for (const auto& call : raising)
        EXPECT_EQ(RaisedBy(call), "E1\r\nbad");
    // The raising list operations leave the list as it was.
    EXPECT_EQ(list.Items(0)->FileName(), "kept");
}

} // namespace
