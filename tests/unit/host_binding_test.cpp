#include "core/host_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/provider_fixture.h"

namespace quendra {
namespace {

// Distinct addresses standing for the host's entries; binding only stores them.
char entryStandIns[11];

// Index i gives a non-null address unlike the other ten, so an entry bound under the wrong name
// shows up as a mismatch.
void* standIn(int index) { return &entryStandIns[index]; }

// The table's fields in the order of the export names.
std::vector<void*> tableEntries() {
    // Reads gHost at the moment of the call, so take the list after the bind or unbind under test.
    // Swapping two lines here breaks the comparison by index with host::kExportNames.
    return {
        reinterpret_cast<void*>(gHost.RIB_alloc_provider_handle),
        reinterpret_cast<void*>(gHost.RIB_provider_library_handle),
        reinterpret_cast<void*>(gHost.RIB_register_interface),
        reinterpret_cast<void*>(gHost.RIB_unregister_interface),
        reinterpret_cast<void*>(gHost.AIL_register_timer),
        reinterpret_cast<void*>(gHost.AIL_set_timer_user),
        reinterpret_cast<void*>(gHost.AIL_set_timer_frequency),
        reinterpret_cast<void*>(gHost.AIL_start_timer),
        reinterpret_cast<void*>(gHost.AIL_stop_timer),
        reinterpret_cast<void*>(gHost.AIL_release_timer_handle),
        reinterpret_cast<void*>(gHost.AIL_get_preference),
    };
}

void expectTableNull() {
    EXPECT_EQ(gHost.module, nullptr);
    for (void* entry : tableEntries()) EXPECT_EQ(entry, nullptr);
}

class HostBinding : public fake::ProviderTest {
protected:
    // A host exporting every entry except those in `missing`.
    fake::ModuleRecord& addHost(std::vector<int> missing = {}) {
        fake::ModuleRecord& host = fake.addModule(u"Mss32.dll");
        for (int i = 0; i < 11; ++i) {
            bool skip = false;
            // An index in the list leaves its name without a symbol: with {0, 1}, only names 2 to
            // 10 are exported.
            for (int m : missing) skip |= m == i;
            if (!skip) host.symbols[host::kExportNames[i]] = standIn(i);
        }
        return host;
    }
};

TEST_F(HostBinding, BindsEveryEntryUnderItsExactName) {
    fake::ModuleRecord& host = addHost();
    ASSERT_TRUE(bindHost());
    EXPECT_EQ(gHost.module, &host);
    EXPECT_EQ(host.references, 1);
    const auto entries = tableEntries();
    for (int i = 0; i < 11; ++i) EXPECT_EQ(entries[i], standIn(i)) << host::kExportNames[i];
    // The whole call log is compared, so one load followed by eleven lookups in name order is the
    // only sequence that passes.
    std::vector<std::string> expected = {"loadModule(Mss32.dll)"};
    for (const char* name : host::kExportNames) expected.push_back(std::string("findSymbol(") + name + ")");
    std::vector<std::string> seen;
    for (const auto& call : fake.calls()) seen.push_back(call.method + "(" + call.args + ")");
    EXPECT_EQ(seen, expected);
}

TEST_F(HostBinding, EachMissingEntryDecidesAsTheRuleSays) {
    struct Case {
        std::vector<int> missing;
        bool binds;
    };
    const std::vector<Case> cases = {
        {{0}, true},    // the library-handle entry alone is enough
        {{1}, true},    // and so is the allocating one
        {{0, 1}, false},
        {{2}, false}, {{3}, false}, {{4}, false}, {{5}, false}, {{6}, false},
        {{7}, false}, {{8}, false}, {{9}, false},
        {{10}, false},  // never called, still required
    };
    for (const Case& c : cases) {
        fake::FakePlatform local;
        // Clears what an earlier case left, so each case starts from an unbound table.
        gHost = HostEntryTable{};
        fake::ModuleRecord& host = local.addModule(u"Mss32.dll");
        for (int i = 0; i < 11; ++i) {
            bool skip = false;
            for (int m : c.missing) skip |= m == i;
            if (!skip) host.symbols[host::kExportNames[i]] = standIn(i);
        }
        // Reads missing[0], so a case must list at least one index.
        const std::string label = "missing " + std::string(host::kExportNames[c.missing[0]]) +
                                  (c.missing.size() > 1 ? " and more" : "");
        EXPECT_EQ(bindHost(), c.binds) << label;
        // Every name is looked up, even after a miss.
        EXPECT_EQ(local.count("findSymbol"), 11) << label;
        if (c.binds) {
            EXPECT_EQ(host.references, 1) << label;
            // Unbinds while local still exists, because gHost.module points to its module record.
            unbindHost();
        } else {
            EXPECT_EQ(host.references, 0) << label;
            EXPECT_EQ(local.count("releaseModule"), 1) << label;
            expectTableNull();
        }
    }
}

TEST_F(HostBinding, NoHostLibraryReleasesNothing) {
    EXPECT_FALSE(bindHost());
    EXPECT_EQ(fake.count("releaseModule"), 0);
    EXPECT_EQ(fake.count("findSymbol"), 0);
    expectTableNull();
}

TEST_F(HostBinding, UnbindWhenUnboundReleasesNothing) {
    fake::ModuleRecord& host = addHost();
    // The host is registered but was never loaded, so its count starts and stays at 0.
    unbindHost();
    EXPECT_EQ(fake.count("releaseModule"), 0);
    EXPECT_EQ(host.references, 0);
}

TEST_F(HostBinding, SecondBindAddsAReferenceThatOneUnbindTakesBack) {
    fake::ModuleRecord& host = addHost();
    ASSERT_TRUE(bindHost());
    ASSERT_TRUE(bindHost());
    // Both binds load the same module, taking the count from 0 to 2, while the table holds just
    // one pointer to it.
    EXPECT_EQ(host.references, 2);
    unbindHost();
    EXPECT_EQ(host.references, 1);
    expectTableNull();
    unbindHost();  // nothing bound any more
    EXPECT_EQ(host.references, 1);
}

TEST_F(HostBinding, FailedLoadAfterABindLeavesTheTableNull) {
    fake::ModuleRecord& host = addHost();
    ASSERT_TRUE(bindHost());
    // Makes the next load fail although the module is registered and already bound.
    fake.failNth("loadModule", 1);
    EXPECT_FALSE(bindHost());
    expectTableNull();
    // The earlier reference is not released: the module field was replaced.
    EXPECT_EQ(host.references, 1);
}

}  // namespace
}  // namespace quendra
