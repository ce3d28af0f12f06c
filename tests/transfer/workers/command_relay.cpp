#include "tests/transfer/workers/command_relay.h"

#include "transfer/cmd_message.h"
#include "transfer/net/fields.h"

namespace {

std::string WordOf(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// The comma-separated fields after the command word.
std::vector<std::string> FieldsOf(const std::string& line) {
    const size_t space = line.find(' ');
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::vector<std::string> fields;
    while (!rest.empty()) fields.push_back(TakeField(rest));
    return fields;
}

void Send(TTcpConnection& to, const std::string& line, const std::vector<uint8_t>& payload) {
    to.OpenWriteBuffer();
    to.Write(line + "\r\n");
    if (!payload.empty()) to.Write(payload.data(), payload.size());
    to.CloseWriteBuffer();
}

} // namespace

TCommandRelay::TCommandRelay(uint16_t upstreamPort)
    : FUpstreamPort(upstreamPort), FServer([this](TTcpConnection& c) { Serve(c); }) {
    FServer.Listen("127.0.0.1", 0);
}

TCommandRelay::~TCommandRelay() {
    {
        // A relay waiting for the server's reply would hold up the stop.
        std::lock_guard lock(FLock);
        for (auto* up : FUpstreams) up->Disconnect();
    }
    FServer.Stop();
}

std::vector<std::string> TCommandRelay::Lines() {
    std::lock_guard lock(FLock);
    return FLines;
}

std::vector<std::string> TCommandRelay::Words() {
    std::vector<std::string> words;
    for (const auto& line : Lines()) words.push_back(WordOf(line));
    return words;
}

std::vector<int64_t> TCommandRelay::Field(const std::string& word, size_t index) {
    std::vector<int64_t> values;
    for (const auto& line : Lines()) {
        if (WordOf(line) != word) continue;
        const auto fields = FieldsOf(line);
        values.push_back(index < fields.size() ? FieldToInt64(fields[index], -1) : -1);
    }
    return values;
}

void TCommandRelay::ClearLog() {
    std::lock_guard lock(FLock);
    FLines.clear();
}

void TCommandRelay::SetRewrite(std::function<std::string(const std::string&)> rewrite) {
    std::lock_guard lock(FLock);
    FRewrite = std::move(rewrite);
}

void TCommandRelay::Serve(TTcpConnection& down) {
    TTcpClient up("127.0.0.1", FUpstreamPort);
    try {
        up.Connect();
    } catch (const ETcpError&) {
        ++FRefused;
        return;
    }
    {
        std::lock_guard lock(FLock);
        FUpstreams.insert(&up);
    }
    try {
        while (Relay(down, up)) {
        }
    } catch (const std::exception&) {
        // Either side went away: so does the other.
    }
    std::lock_guard lock(FLock);
    FUpstreams.erase(&up);
}

bool TCommandRelay::Relay(TTcpConnection& down, TTcpClient& up) {
    std::string line = down.ReadLn();
    std::function<std::string(const std::string&)> rewrite;
    {
        std::lock_guard lock(FLock);
        FLines.push_back(line);
        rewrite = FRewrite;
    }
    const std::string word = WordOf(line);
    std::vector<uint8_t> payload;
    if (word == "Put") {
        const auto fields = FieldsOf(line);
        const int64_t count = fields.size() > 3 ? FieldToInt64(fields[3], 0) : 0;
        if (count > 0) payload = down.ReadBytes(static_cast<size_t>(count));
        if (FPutsBeforeCut == 0) {
            FPutsBeforeCut = -1;
            return false;
        }
        if (FPutsBeforeCut > 0) --FPutsBeforeCut;
    }
    Send(up, rewrite ? rewrite(line) : line, payload);

    const std::string reply = up.ReadLn();
    std::vector<uint8_t> data;
    if (word == "Get") {
        const TReplyLine parsed = ParseReplyLine(reply);
        if (parsed.ResCode == 0) {
            std::string value = parsed.Value;
            const int64_t count = FieldToInt64(TakeField(value), 0);
            if (count > 0) data = up.ReadBytes(static_cast<size_t>(count));
            if (!data.empty() && FCorruptGet.exchange(false)) data[data.size() / 2] ^= 0x5A;
        }
    }
    Send(down, reply, data);
    return true;
}
