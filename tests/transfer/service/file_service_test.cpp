/*
 * Drives the file service end to end. A loopback server resolves a new service for each connection
 * from a registry, and commands go in as raw lines or through the protocol client. Each test
 * checks the reply lines, the calls made on a recording file manager, and the notifications a
 * recording sink receives. The manager keeps real transfer files below the temporary folder and
 * numbers handles from 101, so replies can be predicted. The tests cover registration, user-folder
 * names, each command, refused input answering -36 with nothing touched, and how failing
 * notifications change the reply.
 */
#include "transfer/service/file_service.h"
#include "transfer/service/remote_names.h"
#include "transfer/service/service_loop.h"

#include "foundation/logging/log_utils.h"
#include "transfer/client/rf_client.h"
#include "transfer/md5.h"
#include "transfer/net/tcp_client.h"
#include "transfer/net/tcp_server.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Keeps files as real transfer files below a folder ("u1\a.dwg" ->
// <dir>/u1/a.dwg) and records what the service asks of it.
class TRecordingManager : public ITransFileManager {
public:
    explicit TRecordingManager(std::string dir) : FDir(std::move(dir)) {}

    // Each create is recorded before anything else, so a refused command leaves Calls empty.
    // FailCreate makes it answer handle 0.
    int32_t CreateTransFile(const std::string& fileName, const std::string& hash, int64_t size,
                            int32_t blockSize) override {
        Calls.push_back("Create " + fileName + "," + hash + "," + std::to_string(size) + "," +
                        std::to_string(blockSize));
        if (FailCreate) return 0;
        // The new file is kept under the next handle, so the first create in a test answers 101.
        return Add(TTransFile::Create(PathOf(fileName), true, size, hash, blockSize), fileName);
    }
    int32_t OpenTransFile(const std::string& fileName) override {
        Calls.push_back("Open " + fileName);
        auto f = TTransFile::Create(PathOf(fileName), true);
        // A file that does not open yields handle 0, which the Open tests see answered as -2.
        return f->IsOpen() ? Add(f, fileName) : 0;
    }
    std::shared_ptr<ITransFile> GetTransFile(int32_t handle) override {
        auto it = FFiles.find(handle);
        return it == FFiles.end() ? nullptr : it->second.first;
    }
    // Returns whatever the test put in FinishedList, for any handle.
    std::vector<std::string> GetFinishedList(int32_t handle) override {
        Calls.push_back("List " + std::to_string(handle));
        return FinishedList;
    }
    void CloseTransFile(int32_t handle) override {
        Calls.push_back("Close " + std::to_string(handle));
        FFiles.erase(handle);
    }
    // Idle closing is not exercised here, so it closes nothing and reports 0.
    int32_t CloseIdleFiles(uint32_t) override { return 0; }
    int32_t GetFileCount() override { return static_cast<int32_t>(FFiles.size()); }
    void CloseAll() override { FFiles.clear(); }

    // Backslashes become slashes so that protocol names map to real paths, and Create
    // notifications are compared against this form.
    std::string PathOf(const std::string& name) const {
        std::string p = name;
        for (char& c : p)
            if (c == '\\') c = '/';
        return FDir + "/" + p;
    }

    std::vector<std::string> Calls;
    std::vector<std::string> FinishedList;
    bool FailCreate = false;

private:
    int32_t Add(std::shared_ptr<TTransFile> f, const std::string& name) {
        // The pre-increment starts handles at 101 and never hands out the same number twice, even
        // after a close.
        FFiles[++FNext] = {std::move(f), name};
        return FNext;
    }
    std::string FDir;
    int32_t FNext = 100;
    std::map<int32_t, std::pair<std::shared_ptr<ITransFile>, std::string>> FFiles;
};

class TRecordingNotify : public IFileTransNotify {
public:
    // The lock is needed because Notify runs on server handler threads while the test thread calls
    // Take.
    void Notify(int32_t action, const std::string& clientText, const std::string& userId,
                const std::string& fileName) override {
        {
            std::lock_guard lock(FLock);
            FSeen.push_back(std::to_string(action) + "|" + clientText + "|" + userId + "|" + fileName);
        }
        // The notification is recorded before the throw, so a test sees both the failed
        // notification and its effect on the reply.
        if (action == ThrowOn) throw Exception("sink failed");
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(FLock);
        // Hands back everything seen so far and leaves the list empty for the next check.
        return std::exchange(FSeen, {});
    }
    int32_t ThrowOn = 0;

private:
    std::mutex FLock;
    std::vector<std::string> FSeen;
};

class TRefusingChecker : public IFileChecker {
public:
    bool CheckOpen(const std::string& userId, const std::string& fileName, std::string& value) override {
        // Returning true means refused: only names containing "bad" are refused, and value gets
        // the text the reply carries after -103.
        if (fileName.find("bad") == std::string::npos) return false;
        value = "refused " + userId;
        return true;
    }
};

// Class references that hand out the fixture's own objects.
TClassInfo InstanceClass(std::shared_ptr<IInterface> object) {
    // The factory ignores the container and returns the same object every time, so the test and
    // the service share it.
    return TClassInfo{"TInstance", {}, [object](IWindsorContainer&) { return object; }};
}

// One file service on a loopback server, resolved from a registry that holds
// a recording file manager; a raw connection and a protocol client to it.
class FileService : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        FManager = std::make_shared<TRecordingManager>(FDir);
        FManagerClass = InstanceClass(FManager);
        // The manager is registered as a singleton, so every per-connection service uses the one
        // recording instance.
        FRegistry->AddComponent("Files", InterfaceTypeOf<ITransFileManager>(), &FManagerClass, lsSingleton);
        RegisterFileService(*FRegistry);
        FServer = std::make_unique<TTcpServer>([this](TTcpConnection& c) {
            // Each connection resolves its own service and serves it under the client text
            // "client-1", which every notification carries.
            auto service = FRegistry->ResolveAs<IServerWork>("FileService");
            ServeConnection(c, *service, "client-1", FNotify);
        });
        FServer->Listen("127.0.0.1", 0);
        FTcp.SetHost("127.0.0.1");
        FTcp.SetPort(FServer->Port());
        FTcp.SetReadTimeout(5000);
        // FTcp connects once here, and FCli speaks the protocol over it as user u1.
        FTcp.Connect();
    }
    void TearDown() override {
        FTcp.Disconnect();
        FServer->Stop();
        TempDirTest::TearDown();
    }
    // Sends raw bytes and reads one reply line.
    std::string Send(const std::string& bytes) {
        FTcp.Write(bytes);
        return FTcp.ReadLn();
    }
    // Uploads content as u1's name through the protocol; returns the handle.
    int32_t Upload(const std::string& name, const std::string& content) {
        TMemoryStream m;
        m.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
        // The hash is the content's MD5. The block map in the reply says which blocks are still
        // missing, starting from its first open bit.
        const std::string hash = StreamMD5(m);
        int32_t handle = 0, blockSize = 0;
        TBitsEx map;
        EXPECT_EQ(FCli.CreateFile(name, static_cast<int64_t>(content.size()), hash, handle, blockSize, map), 0);
        for (int32_t b = map.OpenBit(); b < map.Size(); ++b) {
            const size_t from = static_cast<size_t>(b) * static_cast<size_t>(blockSize);
            // The last block may be short. For example, 200004 bytes at 131072 per block gives a
            // second block of 200004 - 131072 = 68932 bytes.
            const size_t n = std::min(content.size() - from, static_cast<size_t>(blockSize));
            EXPECT_EQ(FCli.PutBlock(handle, b, std::vector<uint8_t>(content.begin() + from, content.begin() + from + n)), 0);
        }
        return handle;
    }

    std::shared_ptr<TWindsorContainer> FRegistry = std::make_shared<TWindsorContainer>();
    std::shared_ptr<TRecordingManager> FManager;
    TClassInfo FManagerClass;
    std::shared_ptr<TRecordingNotify> FNotify = std::make_shared<TRecordingNotify>();
    std::unique_ptr<TTcpServer> FServer;
    TTcpClient FTcp;
    // FCli is built from FTcp, so FTcp must be declared before it.
    TRFClient FCli{"u1", FTcp};
};

// A fixed 32-character lower-case hash text, used where content is not checked against it.
const std::string Hash = "0123456789abcdef0123456789abcdef";

TEST(FileServiceRegistration, TransientUnderFileServiceAndNeedsAManager) {
    TWindsorContainer registry;
    RegisterFileService(registry);
    // Registering twice raises. FileService cannot be resolved until an ITransFileManager is
    // registered.
    EXPECT_THROW(RegisterFileService(registry), Exception);
    EXPECT_THROW(registry.Resolve("FileService"), Exception) << "no file manager registered";

    auto manager = std::make_shared<TRecordingManager>("/nonexistent");
    auto managerClass = InstanceClass(manager);
    registry.AddComponent(InterfaceTypeOf<ITransFileManager>(), &managerClass, lsSingleton);
    auto a = registry.ResolveAs<IServerWork>("FileService");
    auto b = registry.ResolveAs<IServerWork>();
    ASSERT_NE(a, nullptr);
    // Resolving by name and by interface yields distinct objects, so each resolve builds a new
    // service.
    EXPECT_NE(a, b);
}

TEST(FileServiceNames, UserFolderJoinAndStrip) {
    TWindsorContainer registry;
    auto manager = std::make_shared<TRecordingManager>("/nonexistent");
    auto managerClass = InstanceClass(manager);
    registry.AddComponent(InterfaceTypeOf<ITransFileManager>(), &managerClass, lsSingleton);
    // The service is built straight from the registry, so its name helpers can be tested without a
    // connection.
    TFileService svc(registry);
    EXPECT_EQ(svc.UserFileName("u1", "a.dwg"), "u1\\a.dwg");
    EXPECT_EQ(svc.UserFileName("", "a.dwg"), "a.dwg");
    // The user prefix is matched ignoring case and removed with its backslash. Another user's
    // folder or an empty user leaves the name alone, and the bare user name strips to empty text.
    EXPECT_EQ(svc.StripUserPath("u1", "U1\\Finished\\x.dwg"), "Finished\\x.dwg");
    EXPECT_EQ(svc.StripUserPath("u1", "u2\\x.dwg"), "u2\\x.dwg");
    EXPECT_EQ(svc.StripUserPath("", "u1\\x.dwg"), "u1\\x.dwg");
    EXPECT_EQ(svc.StripUserPath("u1", "u1"), "");
    std::string value;
    EXPECT_FALSE(svc.CheckFile("u1", "bad.dwg", value)) << "no checker: nothing is refused";
    // An empty user id passes CheckUser.
    EXPECT_TRUE(svc.CheckUser(""));
}

TEST_F(FileService, CreateNamesTheFileUnderTheUserAndLowersTheHash) {
    // The reply gives the handle, the block size and the block map text. The hash is lower-cased
    // before it reaches the manager, and the blanks around the name are trimmed.
    EXPECT_EQ(Send("Create u1,300000,0123456789ABCDEF0123456789abcdef,131072, a.dwg \r\n"),
              "0 101,131072,00000003AAAAAA==");
    EXPECT_EQ(Send("create ,10," + Hash + ",131072,b.dwg\r\n"), "0 102,131072,00000001AAAAAA==")
        << "lower-case word, empty user id";
    EXPECT_EQ(FManager->Calls, (std::vector<std::string>{"Create u1\\a.dwg," + Hash + ",300000,131072",
                                                         "Create b.dwg," + Hash + ",10,131072"}));
    // Create notifications, action 1, carry the manager's full path of the new file rather than
    // the protocol name.
    EXPECT_EQ(FNotify->Take(), (std::vector<std::string>{"1|client-1|u1|" + FManager->PathOf("u1\\a.dwg"),
                                                        "1|client-1||" + FManager->PathOf("b.dwg")}));
    FManager->FailCreate = true;
    // Handle 0 from the manager is answered as -1.
    EXPECT_EQ(Send("Create u1,10," + Hash + ",131072,c.dwg\r\n"), "-1");
}

TEST_F(FileService, WrongFieldsAndUnsafeNamesAnswerMinus36AndTouchNothing) {
    // The cases cover bad or missing numbers and fields, and names that leave the user folder, are
    // absolute, carry a drive or have empty parts. They also cover unsafe user ids, zero or
    // negative handles, starts and counts, and State with handle 0.
    const std::string cases[] = {
        "Create u1,0," + Hash + ",131072,a.dwg",
        "Create u1,10," + Hash + ",-5,a.dwg",
        "Create u1,10,,131072,a.dwg",
        "Create u1,10," + Hash + ",131072,",
        "Create u1,ten," + Hash + ",131072,a.dwg",
        "Create u1",
        "Create u1,10," + Hash + ",131072,..\\u2\\a.dwg",
        "Create u1,10," + Hash + ",131072,Finished\\..\\..\\a.dwg",
        "Create u1,10," + Hash + ",131072,/etc/passwd",
        "Create u1,10," + Hash + ",131072,\\a.dwg",
        "Create u1,10," + Hash + ",131072,C:\\a.dwg",
        "Create u1,10," + Hash + ",131072,a\\\\b.dwg",
        "Create ..,10," + Hash + ",131072,a.dwg",
        "Create u1/u2,10," + Hash + ",131072,a.dwg",
        "Create ,10," + Hash + ",131072,u2\\a.dwg",
        "Open u1,",
        "Open u1,../../etc/passwd",
        "Open ..,x.dwg",
        "Open u1,.",
        "Close u1,0", "Close u1,-3", "Close u1,x", "Close u1",
        "State u1,0", "Get u1,0,0,10", "Get u1,5,-1,10", "Get u1,5,0,0",
        "Put u1,0,0,5", "Put u1,5,-1,5", "Put u1,5,0,0", "Put u1,5,0,-2",
    };
    for (const auto& c : cases) EXPECT_EQ(Send(c + "\r\n"), "-36") << c;
    EXPECT_TRUE(FManager->Calls.empty());
    EXPECT_TRUE(FNotify->Take().empty());
    // "Put" with no payload read: the connection is still in step.
    EXPECT_EQ(Send("State u1,999\r\n"), "-2");
}

TEST_F(FileService, OpenAnswersAndItsNotifications) {
    // Missing: -2, then actions 4 and 2 with the name under the user's folder.
    EXPECT_EQ(Send("Open u1,missing.dwg\r\n"), "-2");
    // For a missing file, action 4 comes first and then action 2, both with the name joined to the
    // user folder rather than a full path.
    EXPECT_EQ(FNotify->Take(), (std::vector<std::string>{"4|client-1|u1|u1\\missing.dwg",
                                                        "2|client-1|u1|u1\\missing.dwg"}));

    // Unfinished (a partial file): -101 and action 2; the handle stays open.
    {
        TTransFile::Create(FManager->PathOf("u1\\part.dwg"), false, 300000, Hash, 131072);
    }
    EXPECT_EQ(Send("Open u1,part.dwg\r\n"), "-101");
    EXPECT_EQ(FNotify->Take(), (std::vector<std::string>{"2|client-1|u1|u1\\part.dwg"}));
    EXPECT_EQ(FManager->GetFileCount(), 1);

    // Finished: handle, size and MD5 text.
    fs::create_directories(FDir + "/u1/Finished");
    // The name holds a space, a comma and Chinese text, which shows that only the comma after the
    // user id splits the value.
    TempDirTest::WriteAll(FDir + "/u1/Finished/done 中文,1.dwg", "AC10 done");
    int32_t handle;
    int64_t size;
    std::string hash;
    EXPECT_EQ(FCli.OpenFile("Finished\\done 中文,1.dwg", handle, size, hash), 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(size, 9);
    // The reply's hash matches FileMD5 of the same file, and the size is its 9 bytes.
    EXPECT_EQ(hash, FileMD5(FDir + "/u1/Finished/done 中文,1.dwg"));
}

TEST_F(FileService, CheckerRefusalIsMinus103WithItsText) {
    auto checker = std::make_shared<TRefusingChecker>();
    auto checkerClass = InstanceClass(checker);
    FRegistry->AddComponent("Checker", InterfaceTypeOf<IFileChecker>(), &checkerClass, lsSingleton);
    FTcp.Disconnect();
    FTcp.Connect(); // a new connection resolves a new service, which finds the checker
    // The checker's text follows -103 after one space.
    EXPECT_EQ(Send("Open u1,Finished\\bad_T3.dwg\r\n"), "-103 refused u1");
    EXPECT_EQ(FNotify->Take(), (std::vector<std::string>{"2|client-1|u1|Finished\\bad_T3.dwg"}))
        << "the name as given";
    EXPECT_TRUE(FManager->Calls.empty()) << "a refused name is not opened";
    // A name without "bad" passes the checker and reaches the manager, which finds no such file.
    EXPECT_EQ(Send("Open u1,good.dwg\r\n"), "-2");
}

TEST_F(FileService, CloseReportsFinishedAndNotifiesEveryListEntry) {
    const std::string content = "AC10" + std::string(200000, 'd');
    const int32_t h = Upload("a.dwg", content);
    FNotify->Take();
    // Each entry is a tag, a comma and a name. In the notifications, a u1 prefix in any case is
    // removed, and other names stay as given.
    FManager->FinishedList = {"tag1,u1\\a.dwg", "tag2,U1\\Finished\\b.dwg", "tag3,other\\c.dwg"};
    FNotify->ThrowOn = FileAction_Finished; // logged and swallowed; every entry still goes out
    fs::create_directories(FDir + "/logs");
    // The file log captures the swallowed notification failure, which names the user, the action
    // and the entry.
    SetLogServer(std::make_shared<TFileLogServer>(FDir + "/logs/svc.log", llInfo));
    bool finished = false;
    // The client learns that the file finished. The service then closes the handle in the manager,
    // as the later checks show.
    EXPECT_EQ(FCli.CloseFile(h, finished), 0);
    SetLogServer(nullptr);
    std::string log;
    for (const auto& e : fs::directory_iterator(FDir + "/logs")) log += TempDirTest::ReadAll(e.path().string());
    EXPECT_NE(log.find(", u1, FileAction_Finished, tag2,Finished\\b.dwg\r\n"), std::string::npos) << log;
    EXPECT_TRUE(finished);
    EXPECT_EQ(FNotify->Take(), (std::vector<std::string>{"9|client-1|u1|tag1,a.dwg", "9|client-1|u1|tag2,Finished\\b.dwg",
                                                        "9|client-1|u1|tag3,other\\c.dwg"}));
    EXPECT_EQ(FManager->GetFileCount(), 0);
    EXPECT_EQ(FManager->Calls.back(), "Close " + std::to_string(h));
    // The uploaded bytes are on disk in full under the user's folder.
    EXPECT_EQ(TempDirTest::ReadAll(FDir + "/u1/a.dwg"), content);
    EXPECT_EQ(FCli.CloseFile(h, finished), -2) << "the handle is gone";
}

TEST_F(FileService, PutKeepsTheConnectionInStep) {
    // Unknown handle: the announced bytes are still consumed.
    EXPECT_EQ(Send("Put u1,77,0,11\r\nDelete u1\r\n"), "-2");
    EXPECT_EQ(Send("State u1,77\r\n"), "-2") << "the payload was not taken for a command";

    // A count above the file's block size is consumed and refused.
    int32_t h, bs;
    TBitsEx map;
    ASSERT_EQ(FCli.CreateFile("three.dwg", 300000, Hash, h, bs, map), 0);
    // 131073 is one more than the block size. The bytes are still read before -36, so the next
    // line is parsed as a command again.
    EXPECT_EQ(Send("Put u1," + std::to_string(h) + ",0,131073\r\n" + std::string(131073, 'z')), "-36");
    // A wrong block size or number is refused by the file; the loop answers -36 and goes on.
    EXPECT_EQ(Send("Put u1," + std::to_string(h) + ",0,3\r\nabc"), "-36");
    EXPECT_EQ(Send("Put u1," + std::to_string(h) + ",3,10\r\n0123456789"), "-36");
    // State shows the size, the hash and an unchanged map: no refused put stored a block.
    EXPECT_EQ(Send("State u1," + std::to_string(h) + "\r\n"), "0 300000," + Hash + ",00000003AAAAAA==");
}

TEST_F(FileService, GetAnswers) {
    const std::string content = "AC10" + std::string(1000, 'g');
    const int32_t h = Upload("g.dwg", content);
    FTcp.Write("Get u1," + std::to_string(h) + ",4,3\r\n");
    // The value is the count actually sent, and that many bytes follow the line; from offset 4 the
    // content is all "g".
    EXPECT_EQ(FTcp.ReadLn(), "0 3");
    EXPECT_EQ(FTcp.ReadBytes(3), (std::vector<uint8_t>{'g', 'g', 'g'}));
    EXPECT_EQ(Send("Get u1,999,0,10\r\n"), "-2") << "no payload follows";
    EXPECT_EQ(Send("Get u1," + std::to_string(h) + ",5000,10\r\n"), "-36") << "start beyond the end";

    std::vector<uint8_t> data;
    // Starting at 1000 of the file's 1004 bytes, a large count returns only the 4 bytes left.
    EXPECT_EQ(FCli.GetData(h, 1000, 131072, data), 0);
    EXPECT_EQ(data.size(), 4u) << "the rest of the file";

    int32_t p, bs;
    TBitsEx map;
    ASSERT_EQ(FCli.CreateFile("partial.dwg", 10, Hash, p, bs, map), 0);
    EXPECT_EQ(Send("Get u1," + std::to_string(p) + ",0,10\r\n"), "-36") << "not finished";
}

TEST_F(FileService, UnknownCommandsAndNotificationFailures) {
    // Unknown and blank command words answer -24.
    EXPECT_EQ(Send("Delete u1,a.dwg\r\n"), "-24");
    EXPECT_EQ(Send("\r\n"), "-24");
    EXPECT_EQ(Send("   \t \r\n"), "-24");
    EXPECT_EQ(Send("Open\r\n"), "-36") << "no value: empty user and argument";
    EXPECT_EQ(Send("Open u1\r\n"), "-36") << "no comma: all user id";

    // A failing sink for "Create" reaches the loop, which answers -1 and goes on.
    FNotify->ThrowOn = FileAction_Create;
    EXPECT_EQ(Send("Create u1,10," + Hash + ",131072,n.dwg\r\n"), "-1");
    // For "Open" of a missing file its action 4 failure is swallowed, but action 2 is not.
    FNotify->ThrowOn = FileAction_OpenNotFind;
    EXPECT_EQ(Send("Open u1,none.dwg\r\n"), "-2");
    FNotify->ThrowOn = FileAction_Open;
    EXPECT_EQ(Send("Open u1,none.dwg\r\n"), "-1");
}

TEST(RemoteNames, SafeNamesStayInsideTheUserFolder) {
    struct Case {
        const char* user;
        const char* name;
        bool safe;
    };
    // A name is unsafe when it is empty, absolute or carries a drive, when it has "." or ".."
    // parts, a trailing separator or a line break. "a..b.dwg" stays safe because ".." is not a
    // whole part. A user id must be one plain folder name, and with an empty user no subfolder is
    // allowed.
    const Case cases[] = {
        {"u1", "a.dwg", true},
        {"u1", "Finished\\abc_T3.dwg", true},
        {"u1", "my file,1 中文.dwg", true},
        {"u1", "a..b.dwg", true},
        {"", "a.dwg", true},
        {"", "u2\\a.dwg", false},
        {"u1", "", false},
        {"u1", "..", false},
        {"u1", "a\\..\\..\\b", false},
        {"u1", "./a", false},
        {"u1", "\\a", false},
        {"u1", "/a", false},
        {"u1", "a/", false},
        {"u1", "C:a", false},
        {"u1", "a\nb", false},
        {"..", "a", false},
        {".", "a", false},
        {"u1\\u2", "a", false},
        {"c:", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeRemoteName(c.user, c.name), c.safe) << c.user << " / " << c.name;
}

} // namespace
