// A Windows host's first contact with Pixar.ZKP, run under wine: find the
// plug-in through its resources, load it, and drive the frame's selectors.
//
//   wine_selector_round PATH-TO-Pixar.ZKP
//
// Prints one line per check and "N passed, N failed" at the end.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "Selectors.h"
#include "pxr/host/Host.h"

namespace {

// Changed only by Expect; main turns the two totals into the exit status.
int passed = 0;
int failed = 0;

// Counts and prints a check but never stops the run; a caller whose next steps depend on the
// result must test it again itself.
void Expect(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    (ok ? passed : failed) += 1;
}

// Converts in two passes: the first asks for the length, the second fills the string. Length -1
// makes the count include the terminator, so "abc" gives n = 4 and the final resize trims it to 3.
// If the conversion fails, n is 0 and the result is an empty string.
std::wstring Widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// What a host does before it calls anything: load the library and read the
// records it is found by, through the Windows resource functions.
void CheckResourcesThroughLoader(const std::string& path) {
    HMODULE module = LoadLibraryW(Widen(path).c_str());
    Expect(module != nullptr, "LoadLibraryW loads " + path + " (and PLUGIN.dll beside it)");
    if (module == nullptr) return;
    Expect(GetProcAddress(module, PXR_PLUGIN_ENTRY_NAME) != nullptr, "GetProcAddress finds " PXR_PLUGIN_ENTRY_NAME);

    struct Record {
        const wchar_t* type;
        int id;
        DWORD size;
    };
    // The sizes are exact byte counts, so a record that grows or shrinks in the plug-in needs its
    // number changed here too.
    const Record records[] = {{L"PIPL", 16000, 518}, {L"PIMI", 1, 82}, {L"_ZKPF", 1, 8}, {L"EXVW", 16000, 746}};
    // The primary language 9 and sublanguage 1 combine as (1 << 10) | 9 = 1033, the number in the
    // message below.
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    for (const Record& r : records) {
        std::string name;
        // Narrowing character by character is enough because the type names in the table are plain
        // ASCII.
        for (const wchar_t* c = r.type; *c != 0; ++c) name += static_cast<char>(*c);
        // Appended piecewise: GCC 12's -Wrestrict misfires on "literal" + string here.
        name += ' ';
        name += std::to_string(r.id);
        HRSRC found = FindResourceExW(module, r.type, MAKEINTRESOURCEW(r.id), english);
        Expect(found != nullptr, "FindResourceExW finds " + name + " in language 1033");
        // A missing record skips just its own remaining checks; the other records are still looked
        // up.
        if (found == nullptr) continue;
        const DWORD size = SizeofResource(module, found);
        Expect(size == r.size, name + " is " + std::to_string(size) + " bytes, expected " + std::to_string(r.size));
        HGLOBAL loaded = LoadResource(module, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        Expect(bytes != nullptr, name + " can be loaded and locked");
        if (bytes != nullptr && std::wcscmp(r.type, L"PIPL") == 0) {
            // The property list's header: version 1, then 20 properties.
            int16_t version = 0;
            int32_t count = 0;
            std::memcpy(&version, bytes, sizeof version);
            // The count sits at byte 6, which is not a multiple of 4, so it is copied out rather
            // than read through an int32_t pointer.
            std::memcpy(&count, static_cast<const uint8_t*>(bytes) + 6, sizeof count);
            Expect(version == 1 && count == 20, "the property list's header reads version 1, 20 properties");
        }
    }
    // LockResource gives a pointer into the loaded module, so the library may go only after the
    // last record has been read.
    FreeLibrary(module);
}

// Runs the calls in a fixed order on one host, because the checks on the state record count over
// the whole round: the first call must make it and no later one may make another.
void RunSelectorRound(const std::string& path) {
    std::string why;
    std::unique_ptr<pxr::host::PluginLibrary> library = pxr::host::PluginLibrary::Open(path, &why);
    Expect(library != nullptr, "the host library opens the plug-in" + (why.empty() ? "" : ": " + why));
    if (library == nullptr) return;

    // Declared after library, so the host is destroyed first, while the plug-in's code is still
    // loaded.
    pxr::host::Host host(library->entry());
    HostParamBlock& block = host.block();

    Expect(host.Call(selectorNone) == noError, "selector 0 answers noError on the first call");
    Expect(host.handlesAllocated() == 1, "the first call made the plug-in's state record, and only that");

    const int16_t prepares[] = {selectorReadPrepare, selectorOptionsPrepare, selectorEstimatePrepare,
                                selectorWritePrepare};
    for (int16_t selector : prepares) {
        // Both fields get non-zero values before each call, so the check passes only if that very
        // call clears them; the address of block serves merely as a pointer that is not null.
        block.memoryRequest = 123456;
        block.pixelBuffer = &block;
        const int16_t result = host.Call(selector);
        Expect(result == noError && block.memoryRequest == 0 && block.pixelBuffer == nullptr,
               "prepare selector " + std::to_string(selector) + " clears the memory request and pixelBuffer");
    }

    struct Query {
        const char* code;
        uint32_t value;
        int32_t answer;
    };
    // The codes hold their first letter in the highest byte: "frot" is 66 72 6F 74. "torf" is the
    // same four bytes reversed and must not be taken for it, hence the expected answer 0.
    const Query queries[] = {{"frot", 0x66726F74u, 4}, {"torf", 0x746F7266u, 0}, {"zero", 0, 0}};
    for (const Query& q : queries) {
        block.queryCode = q.value;
        // No query expects -7, so an answer the plug-in never wrote fails the check, even where 0
        // is expected.
        block.queryAnswer = -7;
        const int16_t result = host.Call(selectorPropertyQuery);
        Expect(result == noError && block.queryAnswer == q.answer,
               std::string("PropertyQuery \"") + q.code + "\" answers " + std::to_string(block.queryAnswer) +
                   ", expected " + std::to_string(q.answer));
    }

    const int16_t idle[] = {selectorNone, selectorOptionsContinue, selectorOptionsFinish, selectorEstimateContinue,
                            selectorEstimateFinish, selectorNoAction19};
    for (int16_t selector : idle) {
        const int16_t result = host.Call(selector);
        Expect(result == noError, "selector " + std::to_string(selector) + " needs no action and answers noError");
    }

    // The list has values on both sides of zero and both ends of the 16-bit range, so a plug-in
    // that bounds the selector on one side only can fail here.
    const int16_t refused[] = {selectorRefused17, 20, -1, INT16_MAX, INT16_MIN};
    for (int16_t selector : refused) {
        const int16_t result = host.Call(selector);
        Expect(result == errUnsupported, "selector " + std::to_string(selector) + " is refused with " +
                                             std::to_string(result) + ", expected " + std::to_string(errUnsupported));
    }

    // Still 1, as after the first call: none of the calls in between, refused ones included, asked
    // for another handle.
    Expect(host.handlesAllocated() == 1, "the state record was made once for the whole round");
    Expect(host.liveBuffers() == 0, "no buffer is held after the round");
    // Read last, to take in breaches from every call above; only the first one is printed.
    const std::vector<std::string> violations = host.contractViolations();
    Expect(violations.empty(), "the plug-in kept the host's rules" +
                                   (violations.empty() ? std::string() : ": " + violations.front()));
}

}  // namespace

// The two parts are independent: the selector round runs even if the resource checks failed, and
// opens the plug-in anew after the first part has released its module. Status 2 means wrong usage,
// 1 a failed check.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_selector_round PATH-TO-Pixar.ZKP\n");
        return 2;
    }
    CheckResourcesThroughLoader(argv[1]);
    RunSelectorRound(argv[1]);
    std::printf("%d passed, %d failed\n", passed, failed);
    // Asking for at least one pass keeps a run that checked nothing from counting as a success.
    return failed == 0 && passed > 0 ? 0 : 1;
}
