/*
 * Runs the built vexdraw-tool as a shell command and compares its file encryption and code-text
 * commands with the library calls, along with its exit codes and error texts. Run feeds standard
 * input from a file in the test folder and sends standard error to another file, so each run gives
 * its output, error text and exit code together.
 */
#include "foundation/ciphers/blowfish.h"
#include "foundation/envelope/en_data_packet.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

struct TCryptoRun {
    int Code;
    std::string Out;
    std::string Err;
};

class CryptoTool : public TempDirTest {
protected:
    // Runs vexdraw-tool with arguments (quoted by the caller) and input on
    // its standard input.
    TCryptoRun Run(const std::string& args, const std::string& input = "") {
        WriteAll(Path("stdin"), input);
        // The shell line is built by plain concatenation, so callers wrap paths with Q; popen
        // captures only standard output, which is why standard error goes to a file.
        const std::string cmd = std::string(VEXDRAW_TOOL) + " " + args + " <'" + Path("stdin") + "' 2>'" +
                                Path("stderr") + "'";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = pclose(p);
        return {WEXITSTATUS(status), out, ReadAll(Path("stderr"))};
    }
    std::string Q(const std::string& name) const { return "'" + Path(name) + "'"; }
};

TEST_F(CryptoTool, EncryptsAndDecryptsFiles) {
    std::string plain(100000, '\0');
    // Each byte depends on its position (i*31 plus i/977, cut to a char), so the file is not
    // uniform.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(i * 31 + i / 977);
    WriteAll(Path("plain"), plain);

    ASSERT_EQ(Run("encrypt 钥匙 " + Q("plain") + " " + Q("enc")).Code, 0);
    // The same file the library writes for that key.
    EnCodeFileByKey(Path("plain"), Path("lib"), "钥匙");
    EXPECT_EQ(ReadAll(Path("enc")), ReadAll(Path("lib")));

    ASSERT_EQ(Run("decrypt 钥匙 " + Q("enc") + " " + Q("dec")).Code, 0);
    EXPECT_EQ(ReadAll(Path("dec")), plain);
    // The key may come from standard input instead of the command line.
    ASSERT_EQ(Run("decrypt - " + Q("enc") + " " + Q("dec2"), "钥匙\n").Code, 0);
    // Decryption succeeds here, so the newline that ends the key line is not taken as part of the
    // key.
    EXPECT_EQ(ReadAll(Path("dec2")), plain);
}

TEST_F(CryptoTool, FailuresLeaveNoTarget) {
    WriteAll(Path("damaged"), "not an encrypted file at all");
    WriteAll(Path("plain"), "abc");
    struct Case {
        std::string args;
        int code;
        std::string err;
        std::string target;
    };
    // Exit code 1 marks a failure while working and 2 a usage error. In every case the target must
    // not exist afterwards.
    const Case cases[] = {
        {"decrypt k " + Q("damaged") + " " + Q("out"), 1, "错误的加密文件\n", "out"},
        {"decrypt k " + Q("missing") + " " + Q("out"), 1, "Cannot open file \"" + Path("missing") + "\". No such file or directory\n", "out"},
        {"encrypt '' " + Q("plain") + " " + Q("enc"), 1, "密钥不能为空\n", "enc"},
        {"encrypt k " + Q("plain"), 2, "usage: vexdraw-tool encrypt KEY SOURCE TARGET\n", "enc"},
    };
    for (const auto& c : cases) {
        const TCryptoRun r = Run(c.args);
        EXPECT_EQ(r.Code, c.code) << c.args;
        EXPECT_EQ(r.Err, c.err) << c.args;
        EXPECT_FALSE(std::filesystem::exists(Path(c.target))) << c.args;
    }
}

TEST_F(CryptoTool, CodeTextRoundTrips) {
    struct Case {
        std::string options;
        std::string key;
        bool compress;
        size_t size;
    };
    const Case cases[] = {
        {"", "", false, 0}, {"", "", false, 1}, {"--compress", "", true, 2000}, {"--key k9 --compress", "k9", true, 2000},
        {"--key k9", "k9", false, 70000},
    };
    for (const auto& c : cases) {
        std::string data(c.size, '\0');
        // Every seventh byte, starting with the first, is zero, so NUL bytes must pass through
        // both pipes.
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 7 ? i : 0);
        const TCryptoRun en = Run("enstr " + c.options, data);
        ASSERT_EQ(en.Code, 0) << c.options << en.Err;
        // The tool's output must equal EncodeEnStr's result plus one newline, and that text,
        // newline included, is fed back to destr.
        EXPECT_EQ(en.Out, EncodeEnStr(c.key, data, c.compress) + "\n") << c.options;
        const std::string keyOption = c.key.empty() ? "" : "--key " + c.key;
        const TCryptoRun de = Run("destr " + keyOption, en.Out);
        ASSERT_EQ(de.Code, 0) << c.options << de.Err;
        EXPECT_EQ(de.Out, data) << c.options;
    }
}

TEST_F(CryptoTool, BadCodeTextAndOptionsFail) {
    // Undecodable code text is a run-time failure: exit 1 with the stream error. An unknown
    // option, an option the command does not take, or --key without a value gives exit 2.
    const TCryptoRun bad = Run("destr", "!!!!!!!!!!!!");
    EXPECT_EQ(bad.Code, 1);
    EXPECT_EQ(bad.Err, "Stream read error\n");
    EXPECT_EQ(Run("enstr --bogus").Code, 2);
    EXPECT_EQ(Run("destr --compress").Code, 2);
    EXPECT_EQ(Run("enstr --key").Code, 2);
}

} // namespace
