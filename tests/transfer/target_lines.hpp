// Destination and idle lines as a phone writes them, member by member, for the decoder's tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "transfer/target.hpp"

namespace envio {

// Failures print the reason's text rather than the enumerator's bytes.
inline void PrintTo(const Verdict& v, std::ostream* os) {
    *os << '"' << describe(v.refusal) << '"';
    if (v.offset != Verdict::kNoOffset) *os << " at byte " << v.offset;
}

namespace target_lines {

// A member as it is written in the line: the name's JSON text (escapes allowed) and the value's.
struct Member {
    std::string name;
    std::string json;
};
using Members = std::vector<Member>;

inline std::string str(const std::string& text) { return "\"" + text + "\""; }

inline const std::string kRoute = "0123abcd-4567-89ef-0a1b-2c3d4e5f6789";
inline const std::string kSession = "fedcba98-7654-3210-abcd-ef0123456789";

inline const Members kIdle = {{"Version", "1"}, {"Type", str("idle")}, {"Device", str("Pixel 8")}};

inline const Members kDestination = {
    {"Version", "1"},           {"Type", str("target")},
    {"Device", str("Pixel 8")}, {"Name", str("Fotos")},
    {"Port", "8080"},           {"Route", str(kRoute)},
    {"Session", str(kSession)}, {"Extensions", str(".jpg,.png")},
    {"MaxBytes", "1048576"},
};

// `base` as one line, with `changes` applied in order: a change whose name is already there
// replaces that member's value, or removes the member when its value is empty; any other change
// is appended.
inline std::string line(Members base, const Members& changes = {}) {
    for (const Member& change : changes) {
        bool found = false;
        for (auto it = base.begin(); it != base.end(); ++it) {
            if (it->name == change.name) {
                if (change.json.empty()) {
                    base.erase(it);
                } else {
                    it->json = change.json;
                }
                found = true;
                break;
            }
        }
        if (!found) base.push_back(change);
    }
    std::string out = "{";
    for (const Member& m : base) {
        if (out.size() > 1) out += ',';
        out += str(m.name) + ":" + m.json;
    }
    return out + "}";
}

// `members` (JSON text) added at the end of the object `line`, names repeated as written.
inline std::string withTail(std::string line, const std::string& members) {
    line.insert(line.size() - 1, "," + members);
    return line;
}

}  // namespace target_lines
}  // namespace envio
