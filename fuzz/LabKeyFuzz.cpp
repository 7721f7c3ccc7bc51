// SPDX-License-Identifier: GPL-3.0-or-later
// The lab key file: the fuzzed bytes parsed by ParseLabKey, and written as a
// file and read back by LoadLabKey, which must agree. A key that parses
// formats into a text that parses back to the same key; a refusal is one
// line of printable ASCII that holds no run of hex digits long enough to be
// a piece of a secret.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "lab/LabKey.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& why) {
    std::fprintf(stderr, "lab key: %s (%s)\n", what, why.c_str());
    std::abort();
}

bool Readable(const std::string& why) {
    size_t hexRun = 0;
    for (char c : why) {
        if (c < 0x20 || c > 0x7e)
            return false;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        hexRun = hex ? hexRun + 1 : 0;
        if (hexRun >= 8)
            return false;
    }
    return !why.empty();
}

bool SameKey(const LabKey& a, const LabKey& b) {
    return a.secret == b.secret && a.serverFingerprint == b.serverFingerprint;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    LabKey key;
    std::string why;
    bool parsed = ParseLabKey(text, key, why);
    if (!parsed && !Readable(why))
        Fail("the reason is not one short line", why);
    if (parsed) {
        LabKey back;
        std::string again;
        if (!ParseLabKey(FormatLabKey(key), back, again) || !SameKey(back, key))
            Fail("a formatted key does not read back", again);
    }
    std::string path = FuzzFolder() + "lab.key";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        bool written = std::fwrite(data, 1, size, file) == size;
        if (std::fclose(file) != 0 || !written)
            Fail("cannot write the file", "");
    }
    LabKey loaded;
    LabKeyLoad load = LoadLabKey(path, loaded, why);
    if ((load == LabKeyLoad::Loaded) != parsed || (parsed && !SameKey(loaded, key)))
        Fail("the file reader and the text parser differ", why);
    if (load == LabKeyLoad::Unreadable)
        Fail("a file just written is unreadable", why);
    return 0;
}
