// Runs the checks registered through shim/gtest/gtest.h and says how each
// went, in the words GoogleTest uses; the last line counts the failures.
//   program [NAME | -NAME]...   only the checks named, or all but those
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace shim {

namespace {

// Holds the pointers given to add(); the name is not copied.
struct Entry {
    const char* name;
    TestFunction function;
};

// A static inside the function is built on first use, so checks can register from other files'
// static initialisers, whatever order those run in.
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

std::vector<std::string> gTrace;
bool gFailed = false;
bool gSkipped = false;

}  // namespace

bool add(const char* name, TestFunction function) {
    registry().push_back({name, function});
    return true;
}

// Records and prints the failure but does not stop the check; that is left to the `return` in the
// ASSERT_ macros. The flush keeps the text if the program crashes afterwards.
void Report::operator=(const Message& message) const {
    gFailed = true;
    std::printf("%s:%d: Failure\n  %s\n", file_, line_, result_.text.c_str());
    const std::string more = message.str();
    if (!more.empty()) std::printf("  %s\n", more.c_str());
    // Innermost scope first.
    for (auto t = gTrace.rbegin(); t != gTrace.rend(); ++t) std::printf("  (%s)\n", t->c_str());
    std::fflush(stdout);
}

void Skip::operator=(const Message& message) const {
    gSkipped = true;
    std::printf("  skipped: %s\n", message.str().c_str());
}

Trace::Trace(const char*, int, const std::string& text) { gTrace.push_back(text); }
Trace::~Trace() { gTrace.pop_back(); }

}  // namespace shim

int main(int argc, char** argv) {
    std::vector<std::string> only, without;
    // The leading dash is dropped: "-A.b" is stored as "A.b" among the names to leave out.
    for (int i = 1; i < argc; ++i) (argv[i][0] == '-' ? without : only).push_back(argv[i][0] == '-' ? argv[i] + 1 : argv[i]);
    auto named = [](const std::vector<std::string>& names, const char* name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    int passed = 0, failedCount = 0, skipped = 0;
    for (const shim::Entry& e : shim::registry()) {
        // Names must match in full, and leaving out wins over naming.
        if ((!only.empty() && !named(only, e.name)) || named(without, e.name)) continue;
        std::printf("[ RUN      ] %s\n", e.name);
        std::fflush(stdout);
        // Both flags belong to the check about to run, so they are cleared each time.
        shim::gFailed = shim::gSkipped = false;
        e.function();
        // A check that both failed and skipped counts as failed.
        const char* verdict = shim::gFailed ? "[  FAILED  ]" : shim::gSkipped ? "[  SKIPPED ]" : "[       OK ]";
        std::printf("%s %s\n", verdict, e.name);
        std::fflush(stdout);
        (shim::gFailed ? failedCount : shim::gSkipped ? skipped : passed)++;
    }
    std::printf("passed: %d, skipped: %d, failed: %d\n", passed, skipped, failedCount);
    // A run in which nothing passed also fails, so a misspelt name or a run of nothing but skips
    // is not taken for success.
    return failedCount || passed == 0 ? 1 : 0;
}
