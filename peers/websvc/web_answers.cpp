/*
 * Builds the services' XML answers with pugixml. Each answer is a fresh document holding one root
 * element. Document serializes it unindented after a fixed, hand-written UTF-8 declaration.
 * CommandPattern builds the regex route that the command handlers register.
 */
#include "peers/websvc/web_answers.h"

#include <pugixml.hpp>

#include <sstream>

namespace {

std::string Document(const pugi::xml_document& doc) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    // pugixml's own declaration is suppressed, so the written text holds exactly the declaration
    // that SendXml searches for.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

std::string TextAnswer(const char* root, const std::string& text) {
    pugi::xml_document doc;
    doc.append_child(root).text().set(text.c_str());
    return Document(doc);
}

} // namespace

std::string StringAnswer(const std::string& value) {
    return TextAnswer("string", value);
}

std::string Int64Answer(int64_t value) {
    return TextAnswer("int64", std::to_string(value));
}

std::string PacketAnswer(const TDataPacket& packet) {
    pugi::xml_document doc;
    // Drops the class name's first character: a class named "TUpgradeFileList" gives the root
    // "UpgradeFileList".
    packet.XMLEnCode(doc.append_child(std::string(packet.ClassName()).substr(1).c_str()));
    return Document(doc);
}

std::string CommandPattern(const char* servicePath) {
    std::string pattern;
    // Only dots are escaped: "/Gen/Service/SvrMan.assx" becomes
    // "/Gen/Service/SvrMan\.assx/([^/]*)". The capture excludes "/", so deeper paths do not match,
    // but an empty command does.
    for (const char* c = servicePath; *c; ++c) pattern += *c == '.' ? std::string("\\.") : std::string(1, *c);
    return pattern + "/([^/]*)";
}

std::string ErrorAnswer(const std::string& code, const std::string& msg) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Error_Result");
    // The code is written twice on purpose: once as an attribute and once as a child element.
    root.append_attribute("Code").set_value(code.c_str());
    root.append_child("Code").text().set(code.c_str());
    root.append_child("Msg").text().set(msg.c_str());
    return Document(doc);
}
