/*
 * Checks the user ids and remote file names that clients send, one part at a time. SplitRemoteName
 * cuts a name at each backslash or slash. IsSafeRemoteName then runs the user id and every part of
 * the name through the same part test.
 */
#include "transfer/service/remote_names.h"

namespace {

bool IsSafePart(const std::string& part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
        if (c < 32 || c == 127 || c == ':' || c == '\\' || c == '/') return false;
    return true;
}

} // namespace

bool IsSafeUserId(const std::string& userId) {
    return userId.empty() || IsSafePart(userId);
}

std::vector<std::string> SplitRemoteName(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part is pushed even when empty. A trailing separator therefore yields an empty last
    // part, which IsSafePart refuses; "a\\" splits into "a" and "".
    parts.push_back(part);
    return parts;
}

bool IsSafeRemoteName(const std::string& userId, const std::string& name) {
    if (!IsSafeUserId(userId) || name.empty()) return false;
    const auto parts = SplitRemoteName(name);
    // Example: with no user id, "a\b" splits into two parts and is refused, while "a.dwg" is one
    // part and may pass.
    if (userId.empty() && parts.size() != 1) return false;
    for (const auto& p : parts)
        if (!IsSafePart(p)) return false;
    return true;
}
