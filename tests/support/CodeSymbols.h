#pragma once

// The function a code address lies in, named from the symbol table of its module, read with
// binutils' nm (which every toolchain that builds this project brings): a test names the functions
// a thread called from (a lock, an allocation) without debug information or exported symbols, in the
// test program and in a plug-in it loaded alike.

#include <juce_core/juce_core.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel_test
{
class CodeSymbols
{
public:
    struct Place
    {
        std::string module;   // the file of the module, as the loader names it
        std::string function; // demangled; empty when no symbol covers the address
    };

    Place placeOf (const void* address)
    {
        Dl_info info {};
        if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
            return {};
        const auto offset = (std::uintptr_t) address - (std::uintptr_t) info.dli_fbase;
        const auto& functions = functionsOf (info.dli_fname);
        auto after = std::upper_bound (functions.begin(), functions.end(), offset,
                                       [] (std::uintptr_t at, const Function& f) { return at < f.start; });
        if (after == functions.begin())
            return { info.dli_fname, {} };
        const auto& f = *(after - 1);
        return { info.dli_fname, offset < f.start + f.size ? f.name : std::string() };
    }

    /** "function (module)", or the module and the offset when no symbol covers the address. */
    std::string describe (const void* address)
    {
        const auto place = placeOf (address);
        if (! place.function.empty())
            return place.function + " (" + juce::File (place.module).getFileName().toStdString() + ")";
        return place.module + "+" + juce::String::toHexString ((juce::pointer_sized_int) address).toStdString();
    }

private:
    struct Function
    {
        std::uintptr_t start = 0, size = 0;
        std::string name;
    };

    const std::vector<Function>& functionsOf (const std::string& module)
    {
        if (const auto known = modules.find (module); known != modules.end())
            return known->second;
        auto& functions = modules[module];
        // The program itself may be named relative to a folder the test has left.
        const auto path = module.find ('/') == std::string::npos || juce::File::isAbsolutePath (module)
                              ? module
                              : juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
        juce::ChildProcess nm;
        if (! nm.start (juce::StringArray { "nm", "-C", "-S", "--defined-only", juce::String (path) }, juce::ChildProcess::wantStdOut))
            return functions;
        juce::StringArray lines;
        lines.addLines (nm.readAllProcessOutput());
        for (const auto& line : lines)
        {
            // "start size type name", the name demangled (spaces in it).
            const auto start = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
            const auto size = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto typed = rest.fromFirstOccurrenceOf (" ", false, false);
            if (start.isEmpty() || size.isEmpty() || typed.length() < 3 || ! juce::String ("TtWwi").containsChar (typed[0]))
                continue;
            functions.push_back ({ (std::uintptr_t) start.getHexValue64(), (std::uintptr_t) size.getHexValue64(), typed.substring (2).toStdString() });
        }
        std::sort (functions.begin(), functions.end(), [] (const Function& a, const Function& b) { return a.start < b.start; });
        return functions;
    }

    std::map<std::string, std::vector<Function>> modules;
};
} // namespace qel_test
